#include "lazy/LazyLibrary.h"

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// The run cannot go on without the function; the caller has no status to hand back.
[[noreturn]] void fail(const char* what, const char* soname, const char* why) {
  std::fprintf(stderr, "%s: error: %s %s: %s\n", program_invocation_short_name, what, soname,
               why ? why : "no reason given");
  std::fflush(stderr);
  std::_Exit(2);
}

}  // namespace

extern "C" void* orvaliskLazyBind(OrvaliskLazyLibrary* library, void** slot) {
  // One lock for every library: binding happens a few dozen times in a process.
  static std::mutex mutex;
  const std::lock_guard<std::mutex> lock(mutex);
  std::atomic_ref<void*> entry(*slot);
  const char* name = library->names + library->nameOffsets[slot - library->slots];
  void* handle = dlopen(library->soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) fail("cannot load", library->soname, dlerror());
  void* function = dlsym(handle, name);
  if (!function) fail("cannot find the function it calls in", library->soname, name);
  entry.store(function, std::memory_order_release);
  return function;
}
