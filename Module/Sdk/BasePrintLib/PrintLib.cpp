// BasePrintLib entry points: argument checks, then the shared formatter.
//
// Each entry point calls the formatter itself rather than through another entry point:
// an assertion report is formatted with the debug library's 256-byte buffer already on
// the stack, and every frame saved here is one the deepest path does not carry.
#include <Library/DebugLib.h>
#include <Library/PrintLib.h>

#include "PrintLibInternal.h"

// The checks every entry point makes, then the formatter; a null format is reported with
// the text the platform's own print library reports it with, and nothing is written.
// The checks come first so that a good call costs no assertion query.
STATIC UINTN PrintChecked (OUT CHAR8 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR8 *Format,
                           IN PRINT_ARGUMENTS *Arguments)
{
  if (Format == nullptr) {
    ASSERT ((Format != NULL));
    return 0;
  }
  if (BufferSize == 0) {
    return 0;
  }
  if (StartOfBuffer == nullptr) {
    ASSERT (StartOfBuffer != NULL);
    return 0;
  }
  return InternalPrintFormat (StartOfBuffer, BufferSize, Format, Arguments);
}

extern "C" {

UINTN EFIAPI AsciiVSPrint (OUT CHAR8 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR8 *FormatString,
                           IN VA_LIST Marker)
{
  // A copy of our own, so the formatter's helpers can advance one list through a pointer
  // whichever form the target's va_list takes.
  VA_LIST Copy;
  VA_COPY (Copy, Marker);
  PRINT_ARGUMENTS Arguments = { &Copy, nullptr };
  UINTN Count = PrintChecked (StartOfBuffer, BufferSize, FormatString, &Arguments);
  VA_END (Copy);
  return Count;
}

UINTN EFIAPI AsciiBSPrint (OUT CHAR8 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR8 *FormatString,
                           IN BASE_LIST Marker)
{
  PRINT_ARGUMENTS Arguments = { nullptr, Marker };
  return PrintChecked (StartOfBuffer, BufferSize, FormatString, &Arguments);
}

UINTN EFIAPI AsciiSPrint (OUT CHAR8 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR8 *FormatString, ...)
{
  VA_LIST Marker;
  VA_START (Marker, FormatString);
  PRINT_ARGUMENTS Arguments = { &Marker, nullptr };
  UINTN Count = PrintChecked (StartOfBuffer, BufferSize, FormatString, &Arguments);
  VA_END (Marker);
  return Count;
}

}  // extern "C"
