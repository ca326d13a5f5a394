#include "cli/ConsoleOutput.h"

namespace sorvane::ConsoleOutput {

void write(std::FILE* to, const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), to);
    std::fflush(to);
}

void write(std::FILE* to, const QString& text)
{
    write(to, text.toUtf8());
}

} // namespace sorvane::ConsoleOutput
