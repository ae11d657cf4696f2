#include "platform/base/memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace korva {

void KeepMemoryLean() {
#if defined(__GLIBC__)
  // A fixed threshold: the C library would otherwise raise it after each large free and
  // keep later large blocks in the heap, where they stay resident once freed.
  mallopt(M_MMAP_THRESHOLD, 64 * 1024);
  mallopt(M_TRIM_THRESHOLD, 64 * 1024);
  // The flush threads allocate nothing worth an arena of their own.
  mallopt(M_ARENA_MAX, 1);
#endif
}

void ReturnFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace korva
