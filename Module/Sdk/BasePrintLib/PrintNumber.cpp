// Numbers and GUIDs for the formatter: digits are counted first, then written straight
// into the buffer from the least significant end.
#include "PrintLibInternal.h"

// A GUID in its registry form without braces: 8-4-4-4-12 hex digits.
#define PRINT_GUID_LENGTH 36

// Upper-case digits; OR-ing in 0x20 gives the lower-case letters and leaves '0'-'9' as they are.
STATIC CONST CHAR8 mHexDigits[] = "0123456789ABCDEF";
#define PRINT_LOWER_CASE_BIT 0x20

// How many characters ConvertDigits writes for Value: its digits, and the group
// separators between them when grouping applies.
STATIC UINTN CountDigits (IN UINT64 Value, IN UINT32 Flags)
{
  if ((Flags & PRINT_FLAG_HEX) != 0) {
    return (UINTN)(64 - __builtin_clzll (Value | 1) + 3) / 4;
  }
  UINTN Count = 1;
  // 10^19 is the largest power of ten a UINT64 holds, so the loop stops at 20 digits.
  for (UINT64 Power = 10; Count < 20 && Value >= Power; Power *= 10) {
    Count++;
  }
  return (Flags & PRINT_FLAG_GROUP_DIGITS) != 0 ? Count + (Count - 1) / 3 : Count;
}

// Writes the Count characters of Value's digits to Digits[0..Count), least significant
// first, storing only those below Room: a number cut by the end of the buffer keeps its
// leading digits, and no scratch copy is needed.
STATIC VOID ConvertDigits (IN UINT64 Value, IN UINT32 Flags, OUT CHAR8 *Digits, IN UINTN Count, IN UINTN Room)
{
  UINTN Index = Count;
  if ((Flags & PRINT_FLAG_HEX) != 0) {
    CHAR8 CaseBit = (Flags & PRINT_FLAG_UPPER_CASE) != 0 ? 0 : PRINT_LOWER_CASE_BIT;
    do {
      if (--Index < Room) {
        Digits[Index] = mHexDigits[Value & 0xF] | CaseBit;
      }
      Value >>= 4;
    } while (Value != 0);
    return;
  }
  BOOLEAN Group = (Flags & PRINT_FLAG_GROUP_DIGITS) != 0;
  UINTN InGroup = 0;
  do {
    if (Group && InGroup == 3) {
      if (--Index < Room) {
        Digits[Index] = ',';
      }
      InGroup = 0;
    }
    if (--Index < Room) {
      Digits[Index] = (CHAR8)('0' + Value % 10);
    }
    InGroup++;
    Value /= 10;
  } while (Value != 0);
}

// The precision is the least number of digits (the group separators count as digits);
// the '0' flag fills the width with zeros unless a precision or '-' is given.
CHAR8 *InternalPutNumber (OUT CHAR8 *Out, IN CONST CHAR8 *End, IN UINT64 Value, IN CONST PRINT_FIELD *Field)
{
  UINT32 Flags = Field->Flags | Field->Kind;
  UINT64 Magnitude = Value;
  CHAR8 Sign = '\0';
  if ((Flags & PRINT_FLAG_SIGNED) != 0) {
    if ((Flags & PRINT_FLAG_LONG) == 0) {
      Value = (UINT64)(INT64)(INT32)Value;  // a 32-bit %d
    }
    if ((INT64)Value < 0) {
      // Negated as unsigned, so the most negative value keeps its magnitude.
      Magnitude = 0 - Value;
      Sign = '-';
    } else if ((Flags & PRINT_FLAG_SIGN_PLUS) != 0) {
      Sign = '+';
    } else if ((Flags & PRINT_FLAG_SIGN_SPACE) != 0) {
      Sign = ' ';
    }
  }
  UINTN DigitCount = CountDigits (Magnitude, Flags);
  UINTN Zeros = Field->Precision > DigitCount ? Field->Precision - DigitCount : 0;
  UINTN Length = (Sign != '\0' ? 1 : 0) + Zeros + DigitCount;
  UINTN Padding = Field->Width > Length ? Field->Width - Length : 0;
  if ((Flags & (PRINT_FLAG_ZERO_PAD | PRINT_FLAG_LEFT_JUSTIFY | PRINT_FLAG_PRECISION)) == PRINT_FLAG_ZERO_PAD) {
    Zeros += Padding;
    Padding = 0;
  }
  if ((Flags & PRINT_FLAG_LEFT_JUSTIFY) == 0) {
    Out = PutRepeated (Out, End, ' ', Padding);
  }
  if (Sign != '\0') {
    Out = PutCharacter (Out, End, Sign);
  }
  Out = PutRepeated (Out, End, '0', Zeros);
  UINTN Room = (UINTN)(End - Out);
  ConvertDigits (Magnitude, Flags, Out, DigitCount, Room);
  Out += MinimumOf (DigitCount, Room);
  if ((Flags & PRINT_FLAG_LEFT_JUSTIFY) != 0) {
    Out = PutRepeated (Out, End, ' ', Padding);
  }
  return Out;
}

// Registry form in lower case: 8-4-4-4-12 hex digits, padded with blanks as one text.
// The first three fields are little-endian numbers, so their bytes print in reverse.
STATIC CONST UINT8 mGuidByteOrder[] = { 3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15 };

CHAR8 *InternalPutGuid (OUT CHAR8 *Out, IN CONST CHAR8 *End, IN CONST PRINT_FIELD *Field, IN CONST GUID *Guid)
{
  UINTN Padding = Field->Width > PRINT_GUID_LENGTH ? Field->Width - PRINT_GUID_LENGTH : 0;
  if ((Field->Flags & PRINT_FLAG_LEFT_JUSTIFY) == 0) {
    Out = PutRepeated (Out, End, ' ', Padding);
  }
  // Two hex digits a byte, high one first; a '-' before bytes 4, 6, 8 and 10.
  for (UINTN Nibble = 0; Nibble < 2 * sizeof mGuidByteOrder; Nibble++) {
    UINTN Index = Nibble / 2;
    if ((Nibble & 1) == 0 && ((0x550 >> Index) & 1) != 0) {
      Out = PutCharacter (Out, End, '-');
    }
    UINT8 Byte = ((CONST UINT8 *)Guid)[mGuidByteOrder[Index]];
    Out = PutCharacter (Out, End, mHexDigits[(Nibble & 1) != 0 ? Byte & 0xF : Byte >> 4] | PRINT_LOWER_CASE_BIT);
  }
  if ((Field->Flags & PRINT_FLAG_LEFT_JUSTIFY) != 0) {
    Out = PutRepeated (Out, End, ' ', Padding);
  }
  return Out;
}
