/*
 * Turns errno values into text and throws them with what failed as FileError.
 */
#include "core/FileError.h"

#include <cstring>

namespace sorvane {

std::string systemText(int err)
{
    return std::strerror(err);
}

void throwFileError(const std::string& what, int err)
{
    throw FileError(what + ": " + systemText(err), err);
}

} // namespace sorvane
