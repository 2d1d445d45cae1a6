// The print library's own assertions, for the benchmark: a failed one ends the run.
#include <cstdio>
#include <cstdlib>

#include <Library/DebugLib.h>

extern "C" {
// The debug library class's own names (Module/Include/Library/DebugLib.h).
// NOLINTBEGIN(readability-identifier-naming)

VOID EFIAPI DebugAssert(IN CONST CHAR8* FileName, IN UINTN LineNumber, IN CONST CHAR8* Description) {
  std::fprintf(stderr, "ASSERT %s(%llu): %s\n", FileName, static_cast<unsigned long long>(LineNumber), Description);
  std::abort();
  // NOLINTEND(readability-identifier-naming)
}

BOOLEAN EFIAPI DebugAssertEnabled(VOID) { return TRUE; }

}  // extern "C"
