// glibc's malloc_trim hands back the free pages inside every arena
// (madvise) and the main heap's free top; M_ARENA_MAX 1 keeps every
// thread on the main heap, whose top it trims (another arena's top is
// never trimmed by it).
#include <malloc.h>

#include "companion/platform/memory/memory.h"

namespace qv::platform {

void ReturnFreeMemory() { malloc_trim(0); }

void OneHeap() { mallopt(M_ARENA_MAX, 1); }

}  // namespace qv::platform
