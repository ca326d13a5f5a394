#pragma once

#include <QString>

#include <optional>

class QWidget;

// The save folder picker ("保存先フォルダの指定"): Qt's own directory dialog in Japanese.
namespace sorvane::FolderPicker {

// Opens on the current folder's parent with the folder named, when it exists;
// gives the chosen folder in native separators, nothing when cancelled.
std::optional<QString> pickFolder(QWidget& parent, const QString& current);

} // namespace sorvane::FolderPicker
