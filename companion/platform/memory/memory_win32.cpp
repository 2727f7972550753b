// The C runtime's heap and the process heap both compact: what they hold
// free at their ends goes back to the system.
#include <malloc.h>
#include <windows.h>

#include "companion/platform/memory/memory.h"

namespace qv::platform {

void ReturnFreeMemory() {
  _heapmin();
  HeapCompact(GetProcessHeap(), 0);
}

void OneHeap() {}

void KeepFreedBlocks() {}

}  // namespace qv::platform
