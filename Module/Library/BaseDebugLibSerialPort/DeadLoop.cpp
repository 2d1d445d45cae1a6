// The assertion dead loop, in place of the processor library's: it announces itself on
// the diagnostic ports so a debugger knows where to look, and gives the debugger a
// variable to release it with.
#include <Library/BaseLib.h>
#include <Library/IoLib.h>

#include "DebugLibInternal.h"
#include "DiagnosticPorts.h"

extern "C" {

volatile UINTN mDeadLoopIndex = 0;

VOID EFIAPI CpuDeadLoop (VOID)
{
  for (UINT32 Read = 0; Read < DIAGNOSTIC_DEAD_LOOP_DELAY_READS; Read++) {
    IoRead8 (DIAGNOSTIC_DELAY_PORT);
  }
  IoWrite8 (DIAGNOSTIC_POST_CODE_PORT, DIAGNOSTIC_CODE_ASSERT);
  IoWrite32 (DIAGNOSTIC_MARKER_PORT, DIAGNOSTIC_MARKER_DEAD_LOOP_ENTER);

  // Nothing in the image writes the index again: only a debugger ends this loop.
  mDeadLoopIndex = 0;
  while (mDeadLoopIndex == 0) {
    CpuPause ();
  }

  IoWrite32 (DIAGNOSTIC_MARKER_PORT, DIAGNOSTIC_MARKER_DEAD_LOOP_EXIT);
}

}  // extern "C"
