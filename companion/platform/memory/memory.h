// The program's heap, as the system sees it.
//
//   platform::OneHeap();            // first in main, before any thread
//   platform::ReturnFreeMemory();   // after a burst of work, once idle
//   platform::KeepFreedBlocks();    // first in main: large blocks reuse the heap
//
// The C library keeps memory that the program freed for later use, and
// gives back to the system only what lies at the top of its heaps.
// ReturnFreeMemory asks it to give back what it holds free, wherever it
// lies; the blocks in use stay where they are. It takes a few milliseconds
// on a large heap: call it once after work, never in a loop.
//
// May use: base.
#pragma once

namespace qv::platform {

// Gives the heap's free memory back to the system, as far as it can.
void ReturnFreeMemory();

// Makes every thread allocate from one heap (on Linux the C library
// otherwise gives each new thread a heap of its own, whose free top it
// keeps): freed memory then goes back to the system as one heap's, at the
// cost of threads waiting for each other's allocations, which suits a
// program that mostly waits. Call it first in main, before any thread
// starts. Nothing on Windows, whose C runtime has one heap.
void OneHeap();

// Suits a program that runs for moments, or that works in bursts and
// calls ReturnFreeMemory once idle, and allocates blocks of up to tens of
// MiB: the C library keeps them in its heap, and what is freed stays
// there for the next allocations, instead of mapping each large block
// anew and handing it back when it is freed (each of whose pages the
// system must then clear and map again as it is first touched); the heap
// grows in steps of 2 MiB. Call it first in main, before any thread
// starts. Nothing on Windows.
void KeepFreedBlocks();

}  // namespace qv::platform
