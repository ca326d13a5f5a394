/*
 * Looks up the window's controls once by object name and type and hands them to tests under
 * readable names. The C overloads build the struct from a reference, a pointer or a unique_ptr, so
 * a test can write C(window).listButton whichever it holds. Each call searches again and returns a
 * new struct. The pointers belong to the window and are valid only while those controls exist.
 */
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
        : catalogueList(find<CheckListBox>(window, "CheckListBox1")),
          statusPanel(find<QWidget>(window, "Panel1")),
          byteBar(find<QProgressBar>(window, "ProgressBar2")),
          fileBar(find<QProgressBar>(window, "ProgressBar1")),
          commandPanel(find<QWidget>(window, "Panel2")),
          saveFolderEdit(find<QLineEdit>(window, "LabeledEdit1")),
          saveFolderLabel(find<QLabel>(window, "LabeledEdit1Label")),
          listButton(find<QPushButton>(window, "Button1")),
          downloadButton(find<QPushButton>(window, "Button2")),
          cancelButton(find<QPushButton>(window, "Button3")),
          folderButton(find<QToolButton>(window, "SpeedButton1")),
          checkAllButton(find<QPushButton>(window, "Button4")),
          uncheckAllButton(find<QPushButton>(window, "Button5")),
          statusLabel(find<QLabel>(window, "Label1"))
    {
    }

    // findChild searches nested children too and needs both name and type to match. A renamed
    // control or one of another class therefore throws here, before a test can use a null pointer.
    template <typename T>
    static T* find(const QWidget& window, const char* name)
    {
        T* widget = window.findChild<T*>(QString::fromLatin1(name));
        if (!widget)
            throw std::logic_error(std::string("no control named ") + name);
        return widget;
    }

    CheckListBox* catalogueList;
    QWidget* statusPanel;
    QProgressBar* byteBar;
    QProgressBar* fileBar;
    QWidget* commandPanel;
    QLineEdit* saveFolderEdit;
    QLabel* saveFolderLabel;
    QPushButton* listButton;
    QPushButton* downloadButton;
    QPushButton* cancelButton;
    QToolButton* folderButton;
    QPushButton* checkAllButton;
    QPushButton* uncheckAllButton;
    QLabel* statusLabel;
};

inline WindowControls C(const QWidget& window)
{
    return WindowControls(window);
}
// The pointer is dereferenced unchecked, so it must not be null; the same holds for the unique_ptr
// overload.
inline WindowControls C(const QWidget* window)
{
    return WindowControls(*window);
}
// A template because a unique_ptr to a derived window doesn't convert to a plain QWidget pointer.
template <typename Window>
WindowControls C(const std::unique_ptr<Window>& window)
{
    return WindowControls(*window);
}

} // namespace sorvane::test
