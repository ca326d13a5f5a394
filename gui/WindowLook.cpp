/*
 * Sets up font substitution and makes the window's fonts, buttons and progress bars. The
 * substitutes go into QFont's table, which the whole process shares. Each widget is handed to the
 * given parent, which then owns and deletes it.
 */
#include "gui/WindowLook.h"

#include <QProgressBar>
#include <QPushButton>
#include <QString>

namespace sorvane::WindowLook {

// So the Japanese texts render and the metrics stay close to the design.
void installFontSubstitutes()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // Substitutes are tried in the order listed, so the preferred font stands first.
    QFont::insertSubstitutions(QString::fromUtf8(WindowFontFamily),
                               {"IPAPGothic", "IPAGothic", "VL PGothic", "Noto Sans CJK JP", "Droid Sans Fallback"});
    QFont::insertSubstitutions("Arial", {"Liberation Sans", "DejaVu Sans"});
    QFont::insertSubstitutions("Courier New", {"Liberation Mono", "DejaVu Sans Mono", "IPAGothic"});
}

QFont pixelFont(const char* family, int pixels)
{
    QFont font(QString::fromUtf8(family));
    // A size in pixels does not grow with the screen's DPI as one in points would, so texts keep
    // fitting fixed geometry.
    font.setPixelSize(pixels);
    return font;
}

QPushButton* makeButton(QWidget* parent, const char* name, const char* caption, QRect geometry)
{
    auto* button = new QPushButton(QString::fromUtf8(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(geometry);
    button->setCursor(Qt::ArrowCursor); // buttons keep the standard cursor under a busy window
    return button;
}

QProgressBar* makeProgressBar(QWidget* parent, const char* name)
{
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QString::fromLatin1(name));
    // The range must not be 0 to 0, which Qt draws as a busy indicator.
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    bar->setFocusPolicy(Qt::NoFocus);
    bar->setCursor(Qt::ArrowCursor);
    return bar;
}

} // namespace sorvane::WindowLook
