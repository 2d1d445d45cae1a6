// BasePrintLib entry points: argument checks, then the shared formatter.
#include <Library/DebugLib.h>
#include <Library/PrintLib.h>

#include "PrintLibInternal.h"

// The checks every entry point makes; a null format is reported with the text the
// platform's own print library reports it with, and nothing is written.
STATIC BOOLEAN PrintArgumentsUsable (IN CHAR8 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR8 *Format)
{
  ASSERT ((Format != NULL));
  if (Format == nullptr || BufferSize == 0) {
    return FALSE;
  }
  ASSERT (StartOfBuffer != NULL);
  return StartOfBuffer != nullptr;
}

extern "C" {

UINTN EFIAPI AsciiVSPrint (OUT CHAR8 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR8 *FormatString, IN VA_LIST Marker)
{
  if (!PrintArgumentsUsable (StartOfBuffer, BufferSize, FormatString)) {
    return 0;
  }
  // A copy of our own, so the formatter's helpers can advance one list through a pointer
  // whichever form the target's va_list takes.
  VA_LIST Copy;
  VA_COPY (Copy, Marker);
  PRINT_ARGUMENTS Arguments = { &Copy, nullptr };
  UINTN Count = InternalPrintFormat (StartOfBuffer, BufferSize, FormatString, &Arguments);
  VA_END (Copy);
  return Count;
}

UINTN EFIAPI AsciiBSPrint (OUT CHAR8 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR8 *FormatString, IN BASE_LIST Marker)
{
  if (!PrintArgumentsUsable (StartOfBuffer, BufferSize, FormatString)) {
    return 0;
  }
  PRINT_ARGUMENTS Arguments = { nullptr, Marker };
  return InternalPrintFormat (StartOfBuffer, BufferSize, FormatString, &Arguments);
}

UINTN EFIAPI AsciiSPrint (OUT CHAR8 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR8 *FormatString, ...)
{
  VA_LIST Marker;
  VA_START (Marker, FormatString);
  UINTN Count = AsciiVSPrint (StartOfBuffer, BufferSize, FormatString, Marker);
  VA_END (Marker);
  return Count;
}

}  // extern "C"
