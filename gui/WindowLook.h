#pragma once

#include <QFont>
#include <QRect>

class QProgressBar;
class QPushButton;
class QWidget;

// The window's look: its designed fonts with their Linux stand-ins, and its buttons and bars as made.
namespace sorvane::WindowLook {

// The designed face of the window's texts.
inline constexpr const char* WindowFontFamily = "ＭＳ Ｐゴシック";
// The list's and the save folder's Latin font: it draws "\\" as a backslash.
inline constexpr const char* EntryFontFamily = "Arial";

// Maps the designed Windows fonts to the closest ones a Linux desktop has (once per program).
void installFontSubstitutes();
QFont pixelFont(const char* family, int pixels);
// A command button at its designed place; it keeps the standard cursor under a busy window.
QPushButton* makeButton(QWidget* parent, const char* name, const char* caption, QRect geometry);
// An empty bar without text that takes no focus.
QProgressBar* makeProgressBar(QWidget* parent, const char* name);

} // namespace sorvane::WindowLook
