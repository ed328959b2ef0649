#include "app/core/memory.h"

#include <cstdlib>  // defines __GLIBC__ under glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kestrun {

void return_large_blocks_when_freed() {
#if defined(__GLIBC__)
  constexpr int kLargeBlockBytes = 128 * 1024;
  // Setting the threshold also stops glibc from moving it.
  mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
#endif
}

}  // namespace kestrun
