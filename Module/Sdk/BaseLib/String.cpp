/*
 * Counts the characters before the terminator of 8-bit and 16-bit strings; a null string asserts,
 * then counts as empty.
 */
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>

extern "C" UINTN EFIAPI AsciiStrLen (IN CONST CHAR8 *String)
{
  ASSERT (String != NULL);
  if (String == nullptr) {
    return 0;
  }
  UINTN Length = 0;
  for (; String[Length] != '\0'; Length++) {
    // With a limit of 10, ten characters pass and an eleventh asserts.
    ASSERT (Length < PcdGet32 (PcdMaximumAsciiStringLength));
  }
  return Length;
}

extern "C" UINTN EFIAPI StrLen (IN CONST CHAR16 *String)
{
  ASSERT (String != NULL);
  if (String == nullptr) {
    return 0;
  }
  UINTN Length = 0;
  for (; String[Length] != u'\0'; Length++) {
    ASSERT (Length < PcdGet32 (PcdMaximumUnicodeStringLength));
  }
  return Length;
}
