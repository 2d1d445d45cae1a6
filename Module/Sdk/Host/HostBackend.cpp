/*
 * Keeps one process-wide copy of the backend table, so a later install also changes what a pointer
 * from an earlier HostBackendGet reads.
 */
#include "HostBackend.h"

#include <cstdio>
#include <cstdlib>

namespace {
HOST_BACKEND gInstalled;
bool gHaveBackend = false;
}  // namespace

extern "C" VOID HostBackendInstall (CONST HOST_BACKEND *Backend)
{
  gHaveBackend = Backend != nullptr;
  if (gHaveBackend) {
    gInstalled = *Backend;
  }
}

extern "C" CONST HOST_BACKEND *HostBackendGet (VOID)
{
  if (!gHaveBackend) {
    std::fprintf (stderr, "host build: hardware access with no backend installed\n");
    std::abort ();
  }
  return &gInstalled;
}
