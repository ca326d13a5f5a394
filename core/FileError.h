#pragma once

#include <stdexcept>
#include <string>

namespace sorvane {

// Failure of a local file operation; the message is the system's text for errno.
class FileError : public std::runtime_error {
public:
    FileError(const std::string& what, int err) : std::runtime_error(what), error(err) {}
    int error;
};

// The system's text for an errno value ("No such file or directory").
std::string systemText(int err);

// Throws FileError "<what>: <the system's text for err>" (what is mostly the path).
[[noreturn]] void throwFileError(const std::string& what, int err);

} // namespace sorvane
