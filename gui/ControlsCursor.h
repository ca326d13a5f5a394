#pragma once

namespace sorvane {

// The cursor the busy state puts on the window and its strips.
enum class ControlsCursor { Standard, Busy };

// The application-wide cursor (the List command's busy state): one setting,
// not a stack, so a nested List that sets it back to the default leaves the default.
void setScreenCursor(ControlsCursor cursor);

} // namespace sorvane
