// BasePrintLib library class (ASCII output only).
// Each returns the number of characters stored, without the terminating NUL; at most
// BufferSize - 1 characters are stored. Every '\n' of the format is written as "\r\n".
#pragma once

#include <Uefi/UefiBaseType.h>

extern "C" {

UINTN EFIAPI AsciiSPrint (OUT CHAR8 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR8 *FormatString, ...);
UINTN EFIAPI AsciiVSPrint (OUT CHAR8 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR8 *FormatString,
                           IN VA_LIST Marker);
UINTN EFIAPI AsciiBSPrint (OUT CHAR8 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR8 *FormatString,
                           IN BASE_LIST Marker);

}  // extern "C"
