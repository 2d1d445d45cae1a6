// A shared library bound on its first call instead of at start-up.
//
// Loading a large shared library (its pages, its relocations, the C++ runtime it brings,
// its static constructors) costs every process that links it, whether or not the run
// calls into it. A program links a lazy library (cmake/LazyLibrary.cmake) in place of the
// real one: each exported function the real one has becomes a two-instruction trampoline
// that jumps through a slot; a slot first points at the library's binder, which opens the
// library, looks the function up, stores it in the slot and goes on into it with the
// caller's registers untouched. Later calls jump straight through.
#pragma once

#include <cstdint>

extern "C" {

// One library, as its generated assembly lays it out.
struct OrvaliskLazyLibrary {
  const char* soname;           // "libz3.so.4"
  const char* names;            // every function's name, each ending in a NUL
  const uint32_t* nameOffsets;  // where function i's name starts in `names`
  void** slots;                 // function i's address, once bound
  uint64_t count;
};

// Binds the function whose slot is `slot` and returns its address. Called from the
// library's binder only. A library that cannot be opened or a function it lacks ends the
// process with a one-line message and exit status 2.
void* orvaliskLazyBind(OrvaliskLazyLibrary* library, void** slot);
}
