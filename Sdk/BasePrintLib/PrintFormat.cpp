// The formatter behind AsciiSPrint, AsciiVSPrint and AsciiBSPrint.
//
// Conversions: %a (ASCII string), %s (UCS-2 string), %c (character), %d, %u, %x, %X,
// %p, %g (GUID), %r (status name), %%. Flags: '-' (left-justify), '0' (pad with zeros),
// '+' and ' ' (sign), ',' (group decimal digits by three). A width and a precision may be
// given as digits or as '*'. 'l' or 'L' makes %d, %u, %x and %X take a 64-bit argument
// instead of a 32-bit one. Every '\n' of the format is written as "\r\n".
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

// 20 decimal digits of a UINT64 and the 6 group separators between them.
#define PRINT_MAX_DIGITS 26
// A GUID in its registry form without braces: 8-4-4-4-12 hex digits.
#define PRINT_GUID_LENGTH 36
// %p prints every pointer as all 16 hex digits.
#define PRINT_POINTER_DIGITS 16
// An unnamed status prints as "%08X" of its full value.
#define PRINT_STATUS_DIGITS 8

typedef struct {
  CHAR8 *Buffer;
  UINTN Limit;  // characters that may be stored, the NUL not counted
  UINTN Count;
} PRINT_SINK;

typedef struct {
  UINT32 Flags;
  UINTN Width;
  UINTN Precision;
} PRINT_FIELD;

STATIC CONST CHAR8 mLowerDigits[] = "0123456789abcdef";
STATIC CONST CHAR8 mUpperDigits[] = "0123456789ABCDEF";

STATIC BOOLEAN SinkIsFull (IN CONST PRINT_SINK *Sink) { return Sink->Count >= Sink->Limit; }

STATIC VOID SinkPut (IN OUT PRINT_SINK *Sink, IN CHAR8 Character)
{
  if (!SinkIsFull (Sink)) {
    Sink->Buffer[Sink->Count++] = Character;
  }
}

// Stops as soon as the buffer is full, so a huge width costs nothing.
STATIC VOID SinkRepeat (IN OUT PRINT_SINK *Sink, IN CHAR8 Character, IN UINTN Count)
{
  for (; Count > 0 && !SinkIsFull (Sink); Count--) {
    SinkPut (Sink, Character);
  }
}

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

STATIC BOOLEAN IsDigit (IN CHAR8 Character) { return Character >= '0' && Character <= '9'; }

// A width or precision: decimal digits, or '*' for the next argument.
STATIC CONST CHAR8 *ParseCount (IN CONST CHAR8 *Format, IN OUT PRINT_ARGUMENTS *Arguments, OUT UINTN *Count)
{
  *Count = 0;
  if (*Format == '*') {
    *Count = NextUint32 (Arguments);
    return Format + 1;
  }
  for (; IsDigit (*Format); Format++) {
    // Saturate: the sink stops padding once the buffer is full anyway.
    *Count = *Count > MAX_UINTN / 100 ? *Count : *Count * 10 + (UINTN)(*Format - '0');
  }
  return Format;
}

STATIC UINT32 FlagOf (IN CHAR8 Character)
{
  switch (Character) {
    case '-': return PRINT_FLAG_LEFT_JUSTIFY;
    case '0': return PRINT_FLAG_ZERO_PAD;
    case '+': return PRINT_FLAG_SIGN_PLUS;
    case ' ': return PRINT_FLAG_SIGN_SPACE;
    case ',': return PRINT_FLAG_GROUP_DIGITS;
    default: return 0;
  }
}

// Parses what lies between '%' and the conversion character; returns the conversion.
STATIC CONST CHAR8 *ParseField (IN CONST CHAR8 *Format, IN OUT PRINT_ARGUMENTS *Arguments, OUT PRINT_FIELD *Field)
{
  Field->Flags = 0;
  for (; FlagOf (*Format) != 0; Format++) {
    Field->Flags |= FlagOf (*Format);
  }
  Format = ParseCount (Format, Arguments, &Field->Width);
  if (*Format == '.') {
    Field->Flags |= PRINT_FLAG_PRECISION;
    Format = ParseCount (Format + 1, Arguments, &Field->Precision);
  } else {
    Field->Precision = 0;
  }
  for (; *Format == 'l' || *Format == 'L'; Format++) {
    Field->Flags |= PRINT_FLAG_LONG;
  }
  return Format;
}

// Text of a known length, padded with blanks to the field width. UCS-2 text is narrowed
// to its low byte; this module only prints ASCII through %s.
template <typename CHAR_TYPE>
STATIC VOID PutPadded (IN OUT PRINT_SINK *Sink, IN CONST PRINT_FIELD *Field, IN CONST CHAR_TYPE *Text, IN UINTN Length)
{
  UINTN Padding = Field->Width > Length ? Field->Width - Length : 0;
  if ((Field->Flags & PRINT_FLAG_LEFT_JUSTIFY) == 0) {
    SinkRepeat (Sink, ' ', Padding);
  }
  for (UINTN Index = 0; Index < Length && !SinkIsFull (Sink); Index++) {
    SinkPut (Sink, (CHAR8)Text[Index]);
  }
  if ((Field->Flags & PRINT_FLAG_LEFT_JUSTIFY) != 0) {
    SinkRepeat (Sink, ' ', Padding);
  }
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

STATIC VOID PutAsciiString (IN OUT PRINT_SINK *Sink, IN CONST PRINT_FIELD *Field, IN CONST CHAR8 *String)
{
  if (String == nullptr) {
    String = "<null string>";
  }
  PutPadded (Sink, Field, String, BoundedLength (String, Field, PcdGet32 (PcdMaximumAsciiStringLength)));
}

STATIC VOID PutUnicodeString (IN OUT PRINT_SINK *Sink, IN CONST PRINT_FIELD *Field, IN CONST CHAR16 *String)
{
  if (String == nullptr) {
    PutAsciiString (Sink, Field, nullptr);
    return;
  }
  PutPadded (Sink, Field, String, BoundedLength (String, Field, PcdGet32 (PcdMaximumUnicodeStringLength)));
}

// Digits of Value, least significant first; returns how many were stored.
STATIC UINTN ReversedDigits (IN UINT64 Value, IN UINT32 Radix, IN UINT32 Flags, OUT CHAR8 *Digits)
{
  CONST CHAR8 *Table = (Flags & PRINT_FLAG_UPPER_CASE) != 0 ? mUpperDigits : mLowerDigits;
  BOOLEAN Group = Radix == 10 && (Flags & PRINT_FLAG_GROUP_DIGITS) != 0;
  UINTN Count = 0;
  UINTN InGroup = 0;
  do {
    if (Group && InGroup == 3) {
      Digits[Count++] = ',';
      InGroup = 0;
    }
    Digits[Count++] = Table[Value % Radix];
    InGroup++;
    Value /= Radix;
  } while (Value != 0);
  return Count;
}

STATIC CHAR8 SignOf (IN BOOLEAN Negative, IN UINT32 Flags)
{
  if (Negative) {
    return '-';
  }
  if ((Flags & PRINT_FLAG_SIGN_PLUS) != 0) {
    return '+';
  }
  return (Flags & PRINT_FLAG_SIGN_SPACE) != 0 ? ' ' : '\0';
}

// [blanks][sign][zeros]digits[blanks]: the precision is the least number of digits; the
// '0' flag fills the width with zeros unless a precision or '-' is given.
STATIC VOID PutNumber (
  IN OUT PRINT_SINK *Sink,
  IN CONST PRINT_FIELD *Field,
  IN UINT64 Magnitude,
  IN BOOLEAN Negative,
  IN UINT32 Radix
  )
{
  CHAR8 Digits[PRINT_MAX_DIGITS];
  UINTN DigitCount = ReversedDigits (Magnitude, Radix, Field->Flags, Digits);
  CHAR8 Sign = SignOf (Negative, Field->Flags);
  UINTN Zeros = Field->Precision > DigitCount ? Field->Precision - DigitCount : 0;
  UINTN Length = (Sign != '\0' ? 1 : 0) + Zeros + DigitCount;
  UINTN Padding = Field->Width > Length ? Field->Width - Length : 0;
  BOOLEAN ZeroFill = (Field->Flags & (PRINT_FLAG_ZERO_PAD | PRINT_FLAG_LEFT_JUSTIFY | PRINT_FLAG_PRECISION))
                     == PRINT_FLAG_ZERO_PAD;
  if (ZeroFill) {
    Zeros += Padding;
    Padding = 0;
  }
  if ((Field->Flags & PRINT_FLAG_LEFT_JUSTIFY) == 0) {
    SinkRepeat (Sink, ' ', Padding);
  }
  if (Sign != '\0') {
    SinkPut (Sink, Sign);
  }
  SinkRepeat (Sink, '0', Zeros);
  while (DigitCount > 0 && !SinkIsFull (Sink)) {
    SinkPut (Sink, Digits[--DigitCount]);
  }
  if ((Field->Flags & PRINT_FLAG_LEFT_JUSTIFY) != 0) {
    SinkRepeat (Sink, ' ', Padding);
  }
}

STATIC VOID PutSigned (IN OUT PRINT_SINK *Sink, IN CONST PRINT_FIELD *Field, IN PRINT_ARGUMENTS *Arguments)
{
  INT64 Value = (Field->Flags & PRINT_FLAG_LONG) != 0 ? (INT64)NextUint64 (Arguments)
                                                     : (INT64)(INT32)NextUint32 (Arguments);
  // Negated as unsigned, so the most negative value keeps its magnitude.
  UINT64 Magnitude = Value < 0 ? 0 - (UINT64)Value : (UINT64)Value;
  PutNumber (Sink, Field, Magnitude, Value < 0, 10);
}

STATIC VOID PutUnsigned (IN OUT PRINT_SINK *Sink, IN CONST PRINT_FIELD *Field, IN PRINT_ARGUMENTS *Arguments, IN UINT32 Radix)
{
  UINT64 Value = (Field->Flags & PRINT_FLAG_LONG) != 0 ? NextUint64 (Arguments) : NextUint32 (Arguments);
  PRINT_FIELD Unsigned = *Field;
  Unsigned.Flags &= ~(PRINT_FLAG_SIGN_PLUS | PRINT_FLAG_SIGN_SPACE);
  PutNumber (Sink, &Unsigned, Value, FALSE, Radix);
}

// Fixed-width upper-case hex of a whole UINT64: %p, and a status without a name.
STATIC VOID PutHex64 (IN OUT PRINT_SINK *Sink, IN UINT64 Value, IN UINTN Digits)
{
  PRINT_FIELD Field = { PRINT_FLAG_ZERO_PAD | PRINT_FLAG_UPPER_CASE, Digits, 0 };
  PutNumber (Sink, &Field, Value, FALSE, 16);
}

STATIC VOID PutStatus (IN OUT PRINT_SINK *Sink, IN CONST PRINT_FIELD *Field, IN PRINT_ARGUMENTS *Arguments)
{
  RETURN_STATUS Status = (RETURN_STATUS)NextUint64 (Arguments);
  CONST CHAR8 *Name = InternalStatusName (Status);
  if (Name != nullptr) {
    PutAsciiString (Sink, Field, Name);
  } else {
    PutHex64 (Sink, Status, PRINT_STATUS_DIGITS);
  }
}

// Registry form in lower case: 8-4-4-4-12 hex digits.
STATIC VOID PutGuid (IN OUT PRINT_SINK *Sink, IN CONST PRINT_FIELD *Field, IN CONST GUID *Guid)
{
  if (Guid == nullptr) {
    PutAsciiString (Sink, Field, "<null guid>");
    return;
  }
  CHAR8 Text[PRINT_GUID_LENGTH];
  PRINT_SINK Local = { Text, sizeof Text, 0 };
  PRINT_FIELD Hex = { PRINT_FLAG_ZERO_PAD, 8, 0 };
  PutNumber (&Local, &Hex, Guid->Data1, FALSE, 16);
  Hex.Width = 4;
  SinkPut (&Local, '-');
  PutNumber (&Local, &Hex, Guid->Data2, FALSE, 16);
  SinkPut (&Local, '-');
  PutNumber (&Local, &Hex, Guid->Data3, FALSE, 16);
  Hex.Width = 2;
  for (UINTN Index = 0; Index < ARRAY_SIZE (Guid->Data4); Index++) {
    if (Index == 0 || Index == 2) {
      SinkPut (&Local, '-');
    }
    PutNumber (&Local, &Hex, Guid->Data4[Index], FALSE, 16);
  }
  PutPadded (Sink, Field, Text, Local.Count);
}

STATIC VOID PutConversion (IN OUT PRINT_SINK *Sink, IN CHAR8 Conversion, IN PRINT_FIELD *Field, IN PRINT_ARGUMENTS *Arguments)
{
  switch (Conversion) {
    case 'a': PutAsciiString (Sink, Field, (CONST CHAR8 *)NextPointer (Arguments)); break;
    case 's': PutUnicodeString (Sink, Field, (CONST CHAR16 *)NextPointer (Arguments)); break;
    case 'c': {
      CHAR8 Character = (CHAR8)NextUint32 (Arguments);
      PutPadded (Sink, Field, &Character, 1);
      break;
    }
    case 'd': PutSigned (Sink, Field, Arguments); break;
    case 'u': PutUnsigned (Sink, Field, Arguments, 10); break;
    case 'X': Field->Flags |= PRINT_FLAG_UPPER_CASE; PutUnsigned (Sink, Field, Arguments, 16); break;
    case 'x': PutUnsigned (Sink, Field, Arguments, 16); break;
    case 'p': PutHex64 (Sink, (UINT64)(UINTN)NextPointer (Arguments), PRINT_POINTER_DIGITS); break;
    case 'g': PutGuid (Sink, Field, (CONST GUID *)NextPointer (Arguments)); break;
    case 'r': PutStatus (Sink, Field, Arguments); break;
    // "%%", and a conversion this library does not know, print the character itself.
    default: SinkPut (Sink, Conversion); break;
  }
}

UINTN InternalPrintFormat (OUT CHAR8 *Buffer, IN UINTN BufferSize, IN CONST CHAR8 *Format, IN PRINT_ARGUMENTS *Arguments)
{
  UINTN MaximumLength = PcdGet32 (PcdMaximumAsciiStringLength);
  PRINT_SINK Sink = { Buffer, BufferSize - 1 < MaximumLength ? BufferSize - 1 : MaximumLength, 0 };
  CONST CHAR8 *Start = Format;
  while (*Format != '\0' && !SinkIsFull (&Sink)) {
    if ((UINTN)(Format - Start) >= MaximumLength) {
      ASSERT ((UINTN)(Format - Start) < PcdGet32 (PcdMaximumAsciiStringLength));
      break;
    }
    CHAR8 Character = *Format++;
    if (Character == '\n') {
      SinkPut (&Sink, '\r');
      SinkPut (&Sink, '\n');
    } else if (Character != '%') {
      SinkPut (&Sink, Character);
    } else {
      PRINT_FIELD Field;
      Format = ParseField (Format, Arguments, &Field);
      if (*Format == '\0') {
        break;
      }
      PutConversion (&Sink, *Format++, &Field, Arguments);
    }
  }
  Buffer[Sink.Count] = '\0';
  return Sink.Count;
}
