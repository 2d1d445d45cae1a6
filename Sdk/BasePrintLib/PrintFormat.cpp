// The formatter behind AsciiSPrint, AsciiVSPrint and AsciiBSPrint.
//
// Conversions: %a (ASCII string), %s (UCS-2 string), %c (character), %d, %u, %x, %X,
// %p, %g (GUID), %r (status name), %%. Flags: '-' (left-justify), '0' (pad with zeros),
// '+' and ' ' (sign), ',' (group decimal digits by three). A width and a precision may be
// given as digits or as '*'. 'l' or 'L' makes %d, %u, %x and %X take a 64-bit argument
// instead of a 32-bit one. Every '\n' of the format is written as "\r\n".
//
// One pass over the format, writing straight into the caller's buffer: runs of plain
// characters are copied in one loop, and every field is cut where the buffer ends, so a
// huge width costs nothing. The frame stays small because the debug library calls this
// with its 256-byte message buffer already on the stack.
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>

#include "PrintLibInternal.h"

#define PRINT_FLAG_LEFT_JUSTIFY BIT0
#define PRINT_FLAG_ZERO_PAD BIT1
#define PRINT_FLAG_SIGN_PLUS BIT2
#define PRINT_FLAG_SIGN_SPACE BIT3
#define PRINT_FLAG_GROUP_DIGITS BIT4
#define PRINT_FLAG_LONG BIT5
#define PRINT_FLAG_PRECISION BIT6
#define PRINT_FLAG_UPPER_CASE BIT7
#define PRINT_FLAG_NEGATIVE BIT8
#define PRINT_FLAG_HEX BIT9

// A GUID in its registry form without braces: 8-4-4-4-12 hex digits.
#define PRINT_GUID_LENGTH 36

// Upper-case digits; OR-ing in 0x20 gives the lower-case letters and leaves '0'-'9' as they are.
STATIC CONST CHAR8 mHexDigits[] = "0123456789ABCDEF";
#define PRINT_LOWER_CASE_BIT 0x20

typedef struct {
  UINT32 Flags;
  UINTN Width;
  UINTN Precision;
} PRINT_FIELD;

STATIC UINTN MinimumOf (IN UINTN First, IN UINTN Second) { return First < Second ? First : Second; }

// Every argument is one UINTN slot of a BASE_LIST; a BASE_LIST of null yields zeros
// rather than a null dereference.
STATIC UINT64 NextUint64 (IN OUT PRINT_ARGUMENTS *Arguments)
{
  if (Arguments->BaseList != nullptr) {
    return BASE_ARG (Arguments->BaseList, UINT64);
  }
  return Arguments->VaList != nullptr ? VA_ARG (*Arguments->VaList, UINT64) : 0;
}

STATIC UINT32 NextUint32 (IN OUT PRINT_ARGUMENTS *Arguments)
{
  if (Arguments->BaseList != nullptr) {
    return (UINT32)BASE_ARG (Arguments->BaseList, UINTN);
  }
  return Arguments->VaList != nullptr ? VA_ARG (*Arguments->VaList, UINT32) : 0;
}

STATIC CONST VOID *NextPointer (IN OUT PRINT_ARGUMENTS *Arguments)
{
  if (Arguments->BaseList != nullptr) {
    return BASE_ARG (Arguments->BaseList, CONST VOID *);
  }
  return Arguments->VaList != nullptr ? VA_ARG (*Arguments->VaList, CONST VOID *) : nullptr;
}

// The characters that end a run of plain text: '%', '\n' and the NUL. Most text lies
// above '%', so one compare settles it; below, a bit mask does.
#define PRINT_SPECIAL_MASK ((1ULL << '\0') | (1ULL << '\n') | (1ULL << '%'))

STATIC BOOLEAN IsSpecial (IN CHAR8 Character)
{
  return (UINT8)Character <= '%' && ((PRINT_SPECIAL_MASK >> (UINT8)Character) & 1) != 0;
}

// A conversion letter that cannot start a field: anything but a flag, a digit, '*', '.',
// 'l', 'L' or the NUL.
STATIC BOOLEAN IsPlainConversion (IN CHAR8 Character)
{
  return (Character >= 'a' && Character <= 'z' && Character != 'l') || Character == 'X';
}

// Count copies of Character, as many as fit.
STATIC CHAR8 *PutRepeated (OUT CHAR8 *Out, IN CONST CHAR8 *End, IN CHAR8 Character, IN UINTN Count)
{
  for (Count = MinimumOf (Count, (UINTN)(End - Out)); Count > 0; Count--) {
    *Out++ = Character;
  }
  return Out;
}

// Length characters of Text, as many as fit. UCS-2 text is narrowed to its low byte; this
// module only prints ASCII through %s.
template <typename CHAR_TYPE>
STATIC CHAR8 *PutText (OUT CHAR8 *Out, IN CONST CHAR8 *End, IN CONST CHAR_TYPE *Text, IN UINTN Length)
{
  for (Length = MinimumOf (Length, (UINTN)(End - Out)); Length > 0; Length--) {
    *Out++ = (CHAR8)*Text++;
  }
  return Out;
}

// The two loops below carry most of what the module prints, so they take eight characters
// a round. Each stores a character before it tests it: the store lies inside the room it
// was given, and whatever follows overwrites it (or the terminating NUL does).

// Copies plain characters up to the next '%', line feed or NUL, at most Count of them;
// returns how many it copied.
STATIC UINTN CopyPlain (OUT CHAR8 *Out, IN CONST CHAR8 *Format, IN UINTN Count)
{
  UINTN Index = 0;
  for (; Index + 8 <= Count; Index += 8) {
    if (IsSpecial (Out[Index] = Format[Index])) {
      return Index;
    }
    if (IsSpecial (Out[Index + 1] = Format[Index + 1])) {
      return Index + 1;
    }
    if (IsSpecial (Out[Index + 2] = Format[Index + 2])) {
      return Index + 2;
    }
    if (IsSpecial (Out[Index + 3] = Format[Index + 3])) {
      return Index + 3;
    }
    if (IsSpecial (Out[Index + 4] = Format[Index + 4])) {
      return Index + 4;
    }
    if (IsSpecial (Out[Index + 5] = Format[Index + 5])) {
      return Index + 5;
    }
    if (IsSpecial (Out[Index + 6] = Format[Index + 6])) {
      return Index + 6;
    }
    if (IsSpecial (Out[Index + 7] = Format[Index + 7])) {
      return Index + 7;
    }
  }
  for (; Index < Count && !IsSpecial (Out[Index] = Format[Index]); Index++) {
  }
  return Index;
}

// Copies an ASCII string up to its NUL, at most Count characters; returns the new end.
STATIC CHAR8 *CopyString (OUT CHAR8 *Out, IN CONST CHAR8 *String, IN UINTN Count)
{
  for (; Count >= 8; Count -= 8, Out += 8, String += 8) {
    if ((Out[0] = String[0]) == '\0') {
      return Out;
    }
    if ((Out[1] = String[1]) == '\0') {
      return Out + 1;
    }
    if ((Out[2] = String[2]) == '\0') {
      return Out + 2;
    }
    if ((Out[3] = String[3]) == '\0') {
      return Out + 3;
    }
    if ((Out[4] = String[4]) == '\0') {
      return Out + 4;
    }
    if ((Out[5] = String[5]) == '\0') {
      return Out + 5;
    }
    if ((Out[6] = String[6]) == '\0') {
      return Out + 6;
    }
    if ((Out[7] = String[7]) == '\0') {
      return Out + 7;
    }
  }
  for (; Count > 0 && (*Out = *String) != '\0'; Count--, Out++, String++) {
  }
  return Out;
}

// Characters of a string up to its NUL, the precision or the build's length limit.
template <typename CHAR_TYPE>
STATIC UINTN BoundedLength (IN CONST CHAR_TYPE *String, IN CONST PRINT_FIELD *Field, IN UINTN MaximumLength)
{
  UINTN Bound = MaximumLength;
  if ((Field->Flags & PRINT_FLAG_PRECISION) != 0 && Field->Precision < Bound) {
    Bound = Field->Precision;
  }
  UINTN Length = 0;
  while (Length < Bound && String[Length] != 0) {
    Length++;
  }
  return Length;
}

// A string padded with blanks to the field width. Without a width the string is copied
// as it is scanned, stopping at its NUL, its bound or the end of the buffer.
template <typename CHAR_TYPE>
STATIC CHAR8 *PutString (
  OUT CHAR8 *Out,
  IN CONST CHAR8 *End,
  IN CONST PRINT_FIELD *Field,
  IN CONST CHAR_TYPE *String,
  IN UINTN MaximumLength
  )
{
  if (Field->Width == 0) {
    UINTN Bound = (Field->Flags & PRINT_FLAG_PRECISION) != 0 ? MinimumOf (Field->Precision, MaximumLength)
                                                            : MaximumLength;
    Bound = MinimumOf (Bound, (UINTN)(End - Out));
    if constexpr (sizeof (CHAR_TYPE) == sizeof (CHAR8)) {
      return CopyString (Out, String, Bound);
    }
    for (; Bound > 0 && *String != 0; Bound--) {
      *Out++ = (CHAR8)*String++;
    }
    return Out;
  }
  UINTN Length = BoundedLength (String, Field, MaximumLength);
  UINTN Padding = Field->Width > Length ? Field->Width - Length : 0;
  if ((Field->Flags & PRINT_FLAG_LEFT_JUSTIFY) == 0) {
    Out = PutRepeated (Out, End, ' ', Padding);
  }
  Out = PutText (Out, End, String, Length);
  if ((Field->Flags & PRINT_FLAG_LEFT_JUSTIFY) != 0) {
    Out = PutRepeated (Out, End, ' ', Padding);
  }
  return Out;
}

STATIC CHAR8 *PutAsciiString (OUT CHAR8 *Out, IN CONST CHAR8 *End, IN CONST PRINT_FIELD *Field, IN CONST CHAR8 *String)
{
  if (String == nullptr) {
    String = "<null string>";
  }
  return PutString (Out, End, Field, String, PcdGet32 (PcdMaximumAsciiStringLength));
}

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

// [blanks][sign][zeros]digits[blanks]: the precision is the least number of digits (the
// group separators count as digits); the '0' flag fills the width with zeros unless a
// precision or '-' is given.
STATIC CHAR8 *PutNumber (OUT CHAR8 *Out, IN CONST CHAR8 *End, IN UINT64 Magnitude, IN CONST PRINT_FIELD *Field)
{
  UINT32 Flags = Field->Flags;
  UINTN DigitCount = CountDigits (Magnitude, Flags);
  CHAR8 Sign = '\0';
  if ((Flags & PRINT_FLAG_NEGATIVE) != 0) {
    Sign = '-';
  } else if ((Flags & PRINT_FLAG_SIGN_PLUS) != 0) {
    Sign = '+';
  } else if ((Flags & PRINT_FLAG_SIGN_SPACE) != 0) {
    Sign = ' ';
  }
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
    Out = PutRepeated (Out, End, Sign, 1);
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

// Fixed-width upper-case hex of a whole UINT64: %p, and a status without a name as "%08X".
STATIC CONST PRINT_FIELD mPointerField = { PRINT_FLAG_HEX | PRINT_FLAG_ZERO_PAD | PRINT_FLAG_UPPER_CASE, 16, 0 };
STATIC CONST PRINT_FIELD mStatusField = { PRINT_FLAG_HEX | PRINT_FLAG_ZERO_PAD | PRINT_FLAG_UPPER_CASE, 8, 0 };

STATIC CHAR8 *PutSigned (OUT CHAR8 *Out, IN CONST CHAR8 *End, IN OUT PRINT_FIELD *Field, IN PRINT_ARGUMENTS *Arguments)
{
  INT64 Value = (Field->Flags & PRINT_FLAG_LONG) != 0 ? (INT64)NextUint64 (Arguments)
                                                     : (INT64)(INT32)NextUint32 (Arguments);
  if (Value < 0) {
    Field->Flags |= PRINT_FLAG_NEGATIVE;
  }
  // Negated as unsigned, so the most negative value keeps its magnitude.
  return PutNumber (Out, End, Value < 0 ? 0 - (UINT64)Value : (UINT64)Value, Field);
}

STATIC CHAR8 *PutUnsigned (OUT CHAR8 *Out, IN CONST CHAR8 *End, IN OUT PRINT_FIELD *Field, IN PRINT_ARGUMENTS *Arguments)
{
  UINT64 Value = (Field->Flags & PRINT_FLAG_LONG) != 0 ? NextUint64 (Arguments) : NextUint32 (Arguments);
  Field->Flags &= ~(PRINT_FLAG_SIGN_PLUS | PRINT_FLAG_SIGN_SPACE);
  return PutNumber (Out, End, Value, Field);
}

STATIC CHAR8 *PutStatus (OUT CHAR8 *Out, IN CONST CHAR8 *End, IN CONST PRINT_FIELD *Field, IN PRINT_ARGUMENTS *Arguments)
{
  RETURN_STATUS Status = (RETURN_STATUS)NextUint64 (Arguments);
  CONST CHAR8 *Name = InternalStatusName (Status);
  if (Name != nullptr) {
    return PutAsciiString (Out, End, Field, Name);
  }
  return PutNumber (Out, End, Status, &mStatusField);
}

// Registry form in lower case: 8-4-4-4-12 hex digits, padded with blanks as one text.
// The first three fields are little-endian numbers, so their bytes print in reverse.
STATIC CONST UINT8 mGuidByteOrder[] = { 3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15 };

STATIC CHAR8 *PutGuid (OUT CHAR8 *Out, IN CONST CHAR8 *End, IN CONST PRINT_FIELD *Field, IN CONST GUID *Guid)
{
  if (Guid == nullptr) {
    return PutAsciiString (Out, End, Field, "<null guid>");
  }
  UINTN Padding = Field->Width > PRINT_GUID_LENGTH ? Field->Width - PRINT_GUID_LENGTH : 0;
  if ((Field->Flags & PRINT_FLAG_LEFT_JUSTIFY) == 0) {
    Out = PutRepeated (Out, End, ' ', Padding);
  }
  for (UINTN Index = 0; Index < sizeof mGuidByteOrder; Index++) {
    if (Index == 4 || Index == 6 || Index == 8 || Index == 10) {
      Out = PutRepeated (Out, End, '-', 1);
    }
    UINT8 Byte = ((CONST UINT8 *)Guid)[mGuidByteOrder[Index]];
    Out = PutRepeated (Out, End, mHexDigits[Byte >> 4] | PRINT_LOWER_CASE_BIT, 1);
    Out = PutRepeated (Out, End, mHexDigits[Byte & 0xF] | PRINT_LOWER_CASE_BIT, 1);
  }
  if ((Field->Flags & PRINT_FLAG_LEFT_JUSTIFY) != 0) {
    Out = PutRepeated (Out, End, ' ', Padding);
  }
  return Out;
}

// A width or precision: decimal digits, or '*' for the next argument.
STATIC CONST CHAR8 *ParseCount (IN CONST CHAR8 *Format, IN OUT PRINT_ARGUMENTS *Arguments, OUT UINTN *Count)
{
  if (*Format == '*') {
    *Count = NextUint32 (Arguments);
    return Format + 1;
  }
  UINTN Value = 0;
  for (; *Format >= '0' && *Format <= '9'; Format++) {
    // Saturate: the output stops padding once the buffer is full anyway.
    Value = Value > MAX_UINTN / 100 ? Value : Value * 10 + (UINTN)(*Format - '0');
  }
  *Count = Value;
  return Format;
}

// Parses what lies between '%' and the conversion character; returns the conversion.
STATIC CONST CHAR8 *ParseField (IN CONST CHAR8 *Format, IN OUT PRINT_ARGUMENTS *Arguments, OUT PRINT_FIELD *Field)
{
  UINT32 Flags = 0;
  for (;; Format++) {
    switch (*Format) {
      case '-': Flags |= PRINT_FLAG_LEFT_JUSTIFY; continue;
      case '0': Flags |= PRINT_FLAG_ZERO_PAD; continue;
      case '+': Flags |= PRINT_FLAG_SIGN_PLUS; continue;
      case ' ': Flags |= PRINT_FLAG_SIGN_SPACE; continue;
      case ',': Flags |= PRINT_FLAG_GROUP_DIGITS; continue;
      default: break;
    }
    break;
  }
  Format = ParseCount (Format, Arguments, &Field->Width);
  Field->Precision = 0;
  if (*Format == '.') {
    Flags |= PRINT_FLAG_PRECISION;
    Format = ParseCount (Format + 1, Arguments, &Field->Precision);
  }
  for (; *Format == 'l' || *Format == 'L'; Format++) {
    Flags |= PRINT_FLAG_LONG;
  }
  Field->Flags = Flags;
  return Format;
}

// One conversion; there is room for at least one character when it starts.
STATIC CHAR8 *PutConversion (
  OUT CHAR8 *Out,
  IN CONST CHAR8 *End,
  IN CHAR8 Conversion,
  IN OUT PRINT_FIELD *Field,
  IN PRINT_ARGUMENTS *Arguments
  )
{
  switch (Conversion) {
    case 'a': return PutAsciiString (Out, End, Field, (CONST CHAR8 *)NextPointer (Arguments));
    case 's': {
      CONST CHAR16 *String = (CONST CHAR16 *)NextPointer (Arguments);
      if (String == nullptr) {
        return PutAsciiString (Out, End, Field, nullptr);
      }
      return PutString (Out, End, Field, String, PcdGet32 (PcdMaximumUnicodeStringLength));
    }
    case 'c': {
      // The character may be a NUL; it goes out all the same, as a text of length one.
      CHAR8 Character = (CHAR8)NextUint32 (Arguments);
      UINTN Padding = Field->Width > 1 ? Field->Width - 1 : 0;
      if ((Field->Flags & PRINT_FLAG_LEFT_JUSTIFY) == 0) {
        Out = PutRepeated (Out, End, ' ', Padding);
      }
      Out = PutRepeated (Out, End, Character, 1);
      if ((Field->Flags & PRINT_FLAG_LEFT_JUSTIFY) != 0) {
        Out = PutRepeated (Out, End, ' ', Padding);
      }
      return Out;
    }
    case 'd': return PutSigned (Out, End, Field, Arguments);
    case 'u': return PutUnsigned (Out, End, Field, Arguments);
    case 'X': Field->Flags |= PRINT_FLAG_UPPER_CASE | PRINT_FLAG_HEX; return PutUnsigned (Out, End, Field, Arguments);
    case 'x': Field->Flags |= PRINT_FLAG_HEX; return PutUnsigned (Out, End, Field, Arguments);
    case 'p':
      return PutNumber (Out, End, (UINT64)(UINTN)NextPointer (Arguments), &mPointerField);
    case 'g': return PutGuid (Out, End, Field, (CONST GUID *)NextPointer (Arguments));
    case 'r': return PutStatus (Out, End, Field, Arguments);
    // "%%", and a conversion this library does not know, print the character itself.
    default:
      *Out++ = Conversion;
      return Out;
  }
}

UINTN InternalPrintFormat (OUT CHAR8 *Buffer, IN UINTN BufferSize, IN CONST CHAR8 *Format, IN PRINT_ARGUMENTS *Arguments)
{
  UINTN MaximumLength = PcdGet32 (PcdMaximumAsciiStringLength);
  CHAR8 *Out = Buffer;
  CONST CHAR8 *End = Buffer + MinimumOf (BufferSize - 1, MaximumLength);
  CONST CHAR8 *Start = Format;
  CHAR8 Character;
  while ((Character = *Format) != '\0' && Out < End) {
    UINTN Position = (UINTN)(Format - Start);
    if (Position >= MaximumLength) {
      ASSERT ((UINTN)(Format - Start) < PcdGet32 (PcdMaximumAsciiStringLength));
      break;
    }
    if (Character == '%') {
      PRINT_FIELD Field = { 0, 0, 0 };
      // Most conversions carry no flag, width, precision or size: a letter follows at once.
      CHAR8 Conversion = Format[1];
      if (IsPlainConversion (Conversion)) {
        Format += 2;
      } else {
        Format = ParseField (Format + 1, Arguments, &Field);
        Conversion = *Format++;
        if (Conversion == '\0') {
          break;
        }
      }
      Out = PutConversion (Out, End, Conversion, &Field, Arguments);
    } else if (Character == '\n') {
      *Out++ = '\r';
      Out = PutRepeated (Out, End, '\n', 1);
      Format++;
    } else {
      UINTN Copied = CopyPlain (Out, Format, MinimumOf ((UINTN)(End - Out), MaximumLength - Position));
      Out += Copied;
      Format += Copied;
    }
  }
  *Out = '\0';
  return (UINTN)(Out - Buffer);
}
