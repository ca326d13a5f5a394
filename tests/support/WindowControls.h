#pragma once

#include "gui/CheckListBox.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

#include <memory>
#include <stdexcept>

namespace sorvane::test {

// The window's controls, found by their object names.
struct WindowControls {
    explicit WindowControls(const QWidget& window)
        : CheckListBox1(find<CheckListBox>(window, "CheckListBox1")),
          Panel1(find<QWidget>(window, "Panel1")),
          ProgressBar2(find<QProgressBar>(window, "ProgressBar2")),
          ProgressBar1(find<QProgressBar>(window, "ProgressBar1")),
          Panel2(find<QWidget>(window, "Panel2")),
          LabeledEdit1(find<QLineEdit>(window, "LabeledEdit1")),
          LabeledEdit1Label(find<QLabel>(window, "LabeledEdit1Label")),
          Button1(find<QPushButton>(window, "Button1")),
          Button2(find<QPushButton>(window, "Button2")),
          Button3(find<QPushButton>(window, "Button3")),
          SpeedButton1(find<QToolButton>(window, "SpeedButton1")),
          Button4(find<QPushButton>(window, "Button4")),
          Button5(find<QPushButton>(window, "Button5")),
          Label1(find<QLabel>(window, "Label1"))
    {
    }

    template <typename T>
    static T* find(const QWidget& window, const char* name)
    {
        T* widget = window.findChild<T*>(QString::fromLatin1(name));
        if (!widget)
            throw std::logic_error(std::string("no control named ") + name);
        return widget;
    }

    CheckListBox* CheckListBox1;
    QWidget* Panel1;
    QProgressBar* ProgressBar2;
    QProgressBar* ProgressBar1;
    QWidget* Panel2;
    QLineEdit* LabeledEdit1;
    QLabel* LabeledEdit1Label;
    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button3;
    QToolButton* SpeedButton1;
    QPushButton* Button4;
    QPushButton* Button5;
    QLabel* Label1;
};

inline WindowControls C(const QWidget& window)
{
    return WindowControls(window);
}
inline WindowControls C(const QWidget* window)
{
    return WindowControls(*window);
}
template <typename Window>
WindowControls C(const std::unique_ptr<Window>& window)
{
    return WindowControls(*window);
}

} // namespace sorvane::test
