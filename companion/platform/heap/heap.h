// How the process's heap hands memory back to the system after a burst:
// the companion runs for days, and one large SavedVariables file read once
// must not keep its hundreds of MB for the rest of the run.
//
//   platform::heap::Settle();    // once, at the start of the program
//   ... a large structure freed ...
//   platform::heap::GiveBack();  // what the heap holds free goes back
//
// On Linux the C library's allocator otherwise raises its thresholds after
// each large block it frees, and then keeps up to twice that block's size
// at the top of every thread's heap; Settle fixes them (blocks of 4 MiB
// and more are mapped of their own and returned when freed; more than
// 1 MiB free at a heap's top is returned). GiveBack returns the free pages
// inside the heaps too. On Windows the system heap returns large blocks by
// itself; GiveBack compacts it.
//
// May use: base.
#pragma once

namespace qv::platform::heap {

// Safe to call more than once; call before the threads start.
void Settle();

// Safe from any thread; takes some milliseconds on a heap of hundreds of
// MB, so call it after a large release, not on every pass.
void GiveBack();

}  // namespace qv::platform::heap
