#pragma once

#include <cstddef>
#include <cstdint>

namespace sorvane {

// Where the client puts the body of a GET. The client writes in order from
// the sink's position, sizes it ahead to a length announced and cuts it back
// to what arrived. A sink that refuses a write throws (FileError, or any
// std::exception): the request fails there as Local, with that reason, and
// is not tried again as a broken connection would be.
class BodySink {
public:
    virtual ~BodySink() = default;

    virtual void write(const char* data, std::size_t size) = 0;
    // Bytes held before the next write: a resumed body goes on from here.
    virtual std::int64_t position() const = 0;
    // Sets the length without moving the position.
    virtual void setSize(std::int64_t size) = 0;
    // Empties the sink; the next write goes to its start.
    virtual void restart() = 0;
};

} // namespace sorvane
