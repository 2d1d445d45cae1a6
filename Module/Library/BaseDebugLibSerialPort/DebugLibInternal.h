// The debug library's own routines and state, shared by its source files. Host tests
// include it to reset the cache between cases and to release the dead loop.
#pragma once

#include <Library/DebugLib.h>

// Levels that go to the memory-window log whatever the print-level mask says.
#define DEBUG_LOG_TEE_MASK (DEBUG_ERROR | DEBUG_WARN | DEBUG_INFO)

// One message or assertion line: 255 characters and the NUL, on the stack.
#define MAX_DEBUG_MESSAGE_LENGTH 256

extern "C" {

// The print-level mask last worked out, and whether it was read from CMOS (from then on
// it is final). Kept as plain globals so a debugger finds them in the map file.
extern UINT32 mPrintLevelCache;
extern BOOLEAN mPrintLevelCacheValid;

// The dead loop spins while this is 0; a debugger ends the loop by writing non-zero.
extern volatile UINTN mDeadLoopIndex;

RETURN_STATUS EFIAPI BaseDebugLibSerialPortConstructor (VOID);

// Formats once and sends the text to each output whose rule the level meets. The
// arguments come from BaseListMarker when it is non-null, else from VaListMarker.
VOID EFIAPI DebugPrintDispatch (IN UINTN ErrorLevel, IN CONST CHAR8 *Format, IN VA_LIST VaListMarker,
                                IN BASE_LIST BaseListMarker);

// The print-level mask: a non-zero build seed, else the CMOS value read on first use.
UINT32 EFIAPI GetDebugPrintErrorLevel (VOID);

// The assertion dead loop: markers on the diagnostic ports, then a spin on
// mDeadLoopIndex until a debugger releases it.
VOID EFIAPI CpuDeadLoop (VOID);

}  // extern "C"
