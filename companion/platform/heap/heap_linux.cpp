// The heap on Linux: glibc's mallopt and malloc_trim.
#include <malloc.h>

#include "companion/platform/heap/heap.h"

namespace qv::platform::heap {

void Settle() {
  // Setting either threshold turns off its adjustment to the blocks freed.
  (void)mallopt(M_MMAP_THRESHOLD, 4 << 20);
  (void)mallopt(M_TRIM_THRESHOLD, 1 << 20);
}

void GiveBack() { (void)malloc_trim(0); }

}  // namespace qv::platform::heap
