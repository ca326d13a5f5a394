#pragma once

namespace sorvane::HeapPolicy {

// Fixes the C library's thresholds for mapping and trimming (glibc; a no-op
// elsewhere), once at a program's start, before its threads begin.
//
// glibc raises both thresholds by itself after a large block is freed: from
// then on blocks of a few MiB (a catalogue page's text) come from the arenas
// of the threads that read them, and each arena keeps up to twice that in
// its top, resident, which malloc_trim does not give back. With the
// thresholds fixed, such blocks are mapped and unmapped on their own, and an
// arena's top is trimmed past TrimBytes.
void keepFreedMemoryReturned();

// Blocks from this size on are mapped on their own. Above the HTTP client's
// receive buffer (1 MiB), which a run allocates and frees once a row: that
// one stays in its arena.
inline constexpr int MapFromBytes = 2 * 1024 * 1024;
// An arena's top beyond this much is given back; twice the mapping
// threshold, so a row's receive buffer does not trim and grow every row.
inline constexpr int TrimBytes = 4 * 1024 * 1024;

} // namespace sorvane::HeapPolicy
