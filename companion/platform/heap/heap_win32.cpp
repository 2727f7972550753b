// The heap on Windows: the process heap, compacted.
#include <windows.h>

#include "companion/platform/heap/heap.h"

namespace qv::platform::heap {

void Settle() {}

void GiveBack() { (void)HeapCompact(GetProcessHeap(), 0); }

}  // namespace qv::platform::heap
