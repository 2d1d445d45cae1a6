#include <Library/BaseLib.h>

extern "C" {

// Never inlined: a debugger stops at a function of this name, and the map names the
// breakpoint CpuBreakpoint rather than an offset into whichever routine called it.
__attribute__ ((noinline)) VOID EFIAPI CpuBreakpoint (VOID) { __asm__ __volatile__("int3"); }

VOID EFIAPI CpuPause (VOID) { __asm__ __volatile__("pause"); }

UINT64 EFIAPI AsmReadMsr64 (IN UINT32 Index)
{
  UINT32 Low;
  UINT32 High;
  __asm__ __volatile__("rdmsr" : "=a"(Low), "=d"(High) : "c"(Index));
  return ((UINT64)High << 32) | Low;
}

VOID InternalLongJumpUnwindHint (VOID) {}

}  // extern "C"
