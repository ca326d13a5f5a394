#pragma once

namespace sorvane::CurlGlobal {

// libcurl's process-wide state, set up once before the first handle of any
// kind (a client's, a loop's) and torn down when the program ends.
void ensure();

} // namespace sorvane::CurlGlobal
