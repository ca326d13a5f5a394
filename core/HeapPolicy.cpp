#include "core/HeapPolicy.h"

#include <cstdlib> // defines __GLIBC__ where glibc is the C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace sorvane::HeapPolicy {

void keepFreedMemoryReturned()
{
#if defined(__GLIBC__)
    // Setting either turns glibc's own adjustment of both off.
    mallopt(M_MMAP_THRESHOLD, MapFromBytes);
    mallopt(M_TRIM_THRESHOLD, TrimBytes);
#endif
}

} // namespace sorvane::HeapPolicy
