/*
 * Joins the caller's text with strerror's and throws message and number together.
 */
#include "core/FileError.h"

#include <cstring>

namespace sorvane {

void throwFileError(const std::string& what, int err)
{
    throw FileError(what + ": " + std::strerror(err), err);
}

} // namespace sorvane
