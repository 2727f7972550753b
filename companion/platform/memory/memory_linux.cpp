// glibc's malloc_trim hands back the free pages inside every arena
// (madvise) and the main heap's free top; M_ARENA_MAX 1 keeps every
// thread on the main heap, whose top it trims (another arena's top is
// never trimmed by it). Blocks from M_MMAP_THRESHOLD up are mapped on
// their own and unmapped when freed (glibc starts at 128 KiB and raises
// it, up to 32 MiB, as such blocks are freed); the heap's free top goes
// back once it passes M_TRIM_THRESHOLD; M_TOP_PAD is what each growth of
// the heap adds beyond the request.
#include <malloc.h>

#include "companion/platform/memory/memory.h"

namespace qv::platform {

void ReturnFreeMemory() { malloc_trim(0); }

void OneHeap() { mallopt(M_ARENA_MAX, 1); }

void KeepFreedBlocks() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_TOP_PAD, 2 << 20);
}

}  // namespace qv::platform
