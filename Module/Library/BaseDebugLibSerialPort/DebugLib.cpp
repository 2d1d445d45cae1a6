// DebugLib over the dual serial console and the memory-window log.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/MemoryLogLib.h>
#include <Library/PcdLib.h>
#include <Library/PrintLib.h>
#include <Library/SerialPortLib.h>

#include "DebugLibInternal.h"
#include "DiagnosticPortRegs.h"

STATIC BOOLEAN DebugPropertyEnabled (IN UINT8 Property) { return (PcdGet8 (PcdDebugPropertyMask) & Property) != 0; }

STATIC UINTN FormatMessage (OUT CHAR8 *Buffer, IN CONST CHAR8 *Format, IN VA_LIST VaListMarker,
                            IN BASE_LIST BaseListMarker)
{
  if (BaseListMarker != nullptr) {
    return AsciiBSPrint (Buffer, MAX_DEBUG_MESSAGE_LENGTH, Format, BaseListMarker);
  }
  return AsciiVSPrint (Buffer, MAX_DEBUG_MESSAGE_LENGTH, Format, VaListMarker);
}

STATIC VOID SendToConsole (IN CONST CHAR8 *Buffer) { SerialPortWrite ((UINT8 *)Buffer, AsciiStrLen (Buffer)); }

extern "C" {

// Runs before every other constructor; nothing here needs their globals.
RETURN_STATUS EFIAPI BaseDebugLibSerialPortConstructor (VOID) { return SerialPortInitialize (); }

VOID EFIAPI DebugPrint (IN UINTN ErrorLevel, IN CONST CHAR8 *Format, ...)
{
  VA_LIST Marker;
  VA_START (Marker, Format);
  DebugVPrint (ErrorLevel, Format, Marker);
  VA_END (Marker);
}

VOID EFIAPI DebugVPrint (IN UINTN ErrorLevel, IN CONST CHAR8 *Format, IN VA_LIST VaListMarker)
{
  DebugPrintDispatch (ErrorLevel, Format, VaListMarker, nullptr);
}

// No va_list is needed when the arguments come from a BASE_LIST.
VOID EFIAPI DebugBPrint (IN UINTN ErrorLevel, IN CONST CHAR8 *Format, IN BASE_LIST BaseListMarker)
{
  ASSERT (BaseListMarker != NULL);
  if (BaseListMarker == nullptr) {
    return;
  }
  DebugPrintDispatch (ErrorLevel, Format, nullptr, BaseListMarker);
}

// The log takes error, warning and info messages before the mask is even fetched, so the
// first such message of a run reaches the log ahead of the CMOS read.
VOID EFIAPI DebugPrintDispatch (IN UINTN ErrorLevel, IN CONST CHAR8 *Format, IN VA_LIST VaListMarker,
                                IN BASE_LIST BaseListMarker)
{
  ASSERT (Format != NULL);
  if (Format == nullptr) {
    // Resumed after the report: there is nothing to format.
    return;
  }

  CHAR8 Buffer[MAX_DEBUG_MESSAGE_LENGTH];
  BOOLEAN Filled = FALSE;
  if ((ErrorLevel & DEBUG_LOG_TEE_MASK) != 0) {
    UINTN Length = FormatMessage (Buffer, Format, VaListMarker, BaseListMarker);
    MemoryLogWrite (Buffer, Length);
    Filled = TRUE;
  }

  if ((ErrorLevel & (UINTN)GetDebugPrintErrorLevel ()) == 0) {
    return;
  }
  if (!Filled) {
    FormatMessage (Buffer, Format, VaListMarker, BaseListMarker);
  }
  SendToConsole (Buffer);
}

// The line goes to the console only: neither the log nor the print-level mask is involved.
VOID EFIAPI DebugAssert (IN CONST CHAR8 *FileName, IN UINTN LineNumber, IN CONST CHAR8 *Description)
{
  CHAR8 Buffer[MAX_DEBUG_MESSAGE_LENGTH];
  AsciiSPrint (Buffer, sizeof Buffer, "ASSERT [%a] %a(%d): %a\n", gEfiCallerBaseName, FileName, (UINT32)LineNumber,
               Description);
  SendToConsole (Buffer);
  IoWrite8 (R_DIAGNOSTIC_POST_CODE, V_DIAGNOSTIC_POST_CODE_ASSERT);

  if (DebugPropertyEnabled (DEBUG_PROPERTY_ASSERT_BREAKPOINT_ENABLED)) {
    CpuBreakpoint ();
  } else if (DebugPropertyEnabled (DEBUG_PROPERTY_ASSERT_DEADLOOP_ENABLED)) {
    CpuDeadLoop ();
  }
}

BOOLEAN EFIAPI DebugAssertEnabled (VOID) { return DebugPropertyEnabled (DEBUG_PROPERTY_DEBUG_ASSERT_ENABLED); }

BOOLEAN EFIAPI DebugPrintEnabled (VOID) { return DebugPropertyEnabled (DEBUG_PROPERTY_DEBUG_PRINT_ENABLED); }

BOOLEAN EFIAPI DebugPrintLevelEnabled (IN CONST UINTN ErrorLevel)
{
  return (ErrorLevel & (UINTN)PcdGet32 (PcdFixedDebugPrintErrorLevel)) != 0;
}

}  // extern "C"
