// The assertion dead loop, in place of the processor library's: it announces itself on
// the diagnostic ports so a debugger knows where to look, and gives the debugger a
// variable to release it with.
#include <Library/BaseLib.h>
#include <Library/IoLib.h>

#include "DebugLibInternal.h"
#include "DiagnosticPortRegs.h"

namespace {

// Reads of the delay port before the codes go out: gives a debugger watching the post
// codes time to see the assertion before the marker.
constexpr UINT32 DEAD_LOOP_DELAY_READS = 200000;

}  // namespace

extern "C" {

volatile UINTN mDeadLoopIndex = 0;

VOID EFIAPI CpuDeadLoop (VOID)
{
  for (UINT32 Read = 0; Read < DEAD_LOOP_DELAY_READS; Read++) {
    IoRead8 (R_DIAGNOSTIC_DELAY);
  }
  IoWrite8 (R_DIAGNOSTIC_POST_CODE, V_DIAGNOSTIC_POST_CODE_ASSERT);
  IoWrite32 (R_DIAGNOSTIC_MARKER, V_DIAGNOSTIC_MARKER_DEAD_LOOP_ENTER);

  // Nothing in the image writes the index again: only a debugger ends this loop.
  mDeadLoopIndex = 0;
  while (mDeadLoopIndex == 0) {
    CpuPause ();
  }

  IoWrite32 (R_DIAGNOSTIC_MARKER, V_DIAGNOSTIC_MARKER_DEAD_LOOP_EXIT);
}

}  // extern "C"
