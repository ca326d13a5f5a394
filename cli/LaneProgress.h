#pragma once

#include <cstdint>

namespace sorvane {

// Where the lanes of a parallel run report each row's bytes, so that every
// lane's figures stay with its own row. laneRowStarted() comes from the lane's
// thread, the byte calls also from its worker while a body arrives: like
// RunHost::showBytes() they only store the value and return at once.
class LaneProgress {
public:
    virtual ~LaneProgress() = default;
    virtual void laneRowStarted(int lane, int row) = 0;
    virtual void laneBodyBegins(int lane, std::int64_t announcedSize) = 0;
    virtual void laneBytes(int lane, std::int64_t received) = 0;
};

} // namespace sorvane
