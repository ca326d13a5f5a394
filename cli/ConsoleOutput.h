#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>

namespace sorvane {

// What the command writes to its standard output and error: flushed at once,
// so a line shows when it is written also through a pipe, and the lines of the
// two streams keep their order on one terminal.
namespace ConsoleOutput {

void write(std::FILE* to, const QByteArray& bytes);
// The text as UTF-8.
void write(std::FILE* to, const QString& text);

} // namespace ConsoleOutput

} // namespace sorvane
