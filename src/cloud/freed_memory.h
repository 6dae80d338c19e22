// Giving the memory freed by a large piece of work back to the system before the next one.
//
// glibc keeps what the program frees for its own later use: up to 64 MiB at the top of each
// heap, and whatever lies between blocks still in use. Reading a workspace of a full school
// year frees about that much in small and middle-sized blocks, and the whole-document writes
// that follow take their own fresh memory, twice the document, so what was kept added to the
// program's peak. Any thread; takes a few milliseconds.
#pragma once

#include <malloc.h>

namespace kelvora {

inline void ReturnFreedMemory() { malloc_trim(0); }

}  // namespace kelvora
