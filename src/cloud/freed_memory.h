// Giving the memory freed by a large piece of work back to the system before the next one.
//
// glibc keeps what the program frees for its own later use: up to 64 MiB at the top of each
// heap, and whatever lies between blocks still in use. Reading a workspace of a full school
// year frees about that much in small and middle-sized blocks, and so do the reads and marks
// between refreshes. Kept, it adds to the peak of the next large piece of work: the
// whole-document writes after a read (twice the document, in fresh memory) or the next
// workspace read. Any thread; takes a few milliseconds.
#pragma once

#include <malloc.h>

namespace kelvora {

inline void ReturnFreedMemory() { malloc_trim(0); }

}  // namespace kelvora
