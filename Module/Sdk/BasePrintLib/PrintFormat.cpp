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

#if !defined(__OPTIMIZE_SIZE__)
// A conversion letter that cannot start a field: anything but a flag, a digit, '*', '.',
// 'l', 'L' or the NUL.
STATIC BOOLEAN IsPlainConversion (IN CHAR8 Character)
{
  return (Character >= 'a' && Character <= 'z' && Character != 'l') || Character == 'X';
}
#endif

// The two loops below carry most of what the module prints. A build optimised for speed
// unrolls them (the first by hand: the compiler does not unroll a loop that leaves early
// as well); the image, built for size, keeps them rolled. Each stores a character
// before it tests it: the store lies inside the room it was given, and whatever follows
// overwrites it (or the terminating NUL does).
#if defined(__OPTIMIZE_SIZE__)
#define PRINT_UNROLLED
#else
#define PRINT_UNROLLED _Pragma ("GCC unroll 8")
#endif

// Copies plain characters up to the next '%', line feed or NUL, at most Count of them;
// returns how many it copied.
STATIC UINTN CopyPlain (OUT CHAR8 *Out, IN CONST CHAR8 *Format, IN UINTN Count)
{
  UINTN Index = 0;
#if !defined(__OPTIMIZE_SIZE__)
  // Eight a round, each step the loop below; that loop finishes the run.
#define PRINT_PLAIN_STEP(Step)                                \
  if (IsSpecial (Out[Index + Step] = Format[Index + Step])) { \
    return Index + Step;                                      \
  }
  for (; Index + 8 <= Count; Index += 8) {
    PRINT_PLAIN_STEP (0)
    PRINT_PLAIN_STEP (1)
    PRINT_PLAIN_STEP (2)
    PRINT_PLAIN_STEP (3)
    PRINT_PLAIN_STEP (4)
    PRINT_PLAIN_STEP (5)
    PRINT_PLAIN_STEP (6)
    PRINT_PLAIN_STEP (7)
  }
#undef PRINT_PLAIN_STEP
#endif
  for (; Index < Count; Index++) {
    if (IsSpecial (Out[Index] = Format[Index])) {
      break;
    }
  }
  return Index;
}

// Copies a string up to its NUL, at most Count characters; returns the new end. UCS-2
// text is narrowed to its low byte; this module only prints ASCII through %s.
template <typename CHAR_TYPE>
STATIC CHAR8 *CopyString (OUT CHAR8 *Out, IN CONST CHAR_TYPE *String, IN UINTN Count)
{
  UINTN Index = 0;
  PRINT_UNROLLED
  for (; Index < Count; Index++) {
    CHAR_TYPE Character = String[Index];
    Out[Index] = (CHAR8)Character;
    if (Character == 0) {
      break;
    }
  }
  return Out + Index;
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

// A string padded with blanks to the field width. Without a width a build for speed copies
// the string as it scans it, stopping at its NUL, its bound or the end of the buffer; the
// image, built for size, measures it first like any other field, with the same result.
template <typename CHAR_TYPE>
STATIC CHAR8 *PutString (OUT CHAR8 *Out, IN CONST CHAR8 *End, IN CONST PRINT_FIELD *Field, IN CONST CHAR_TYPE *String,
                         IN UINTN MaximumLength)
{
#if !defined(__OPTIMIZE_SIZE__)
  if (Field->Width == 0) {
    UINTN Bound =
        (Field->Flags & PRINT_FLAG_PRECISION) != 0 ? MinimumOf (Field->Precision, MaximumLength) : MaximumLength;
    return CopyString (Out, String, MinimumOf (Bound, (UINTN)(End - Out)));
  }
#endif
  UINTN Length = BoundedLength (String, Field, MaximumLength);
  UINTN Padding = Field->Width > Length ? Field->Width - Length : 0;
  if ((Field->Flags & PRINT_FLAG_LEFT_JUSTIFY) == 0) {
    Out = PutRepeated (Out, End, ' ', Padding);
  }
  Out = CopyString (Out, String, MinimumOf (Length, (UINTN)(End - Out)));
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

// Fixed-width upper-case hex of a whole UINT64: %p, and a status without a name as "%08X".
STATIC CONST PRINT_FIELD mPointerField = { PRINT_FLAG_ZERO_PAD, PRINT_FLAG_HEX | PRINT_FLAG_UPPER_CASE, 16, 0 };
STATIC CONST PRINT_FIELD mStatusField = { PRINT_FLAG_ZERO_PAD, PRINT_FLAG_HEX | PRINT_FLAG_UPPER_CASE, 8, 0 };

STATIC CHAR8 *PutGuid (OUT CHAR8 *Out, IN CONST CHAR8 *End, IN CONST PRINT_FIELD *Field, IN CONST GUID *Guid)
{
  if (Guid == nullptr) {
    return PutAsciiString (Out, End, Field, "<null guid>");
  }
  return InternalPutGuid (Out, End, Field, Guid);
}

// %d, %u, %x, %X, with what the letter says in Field->Kind. Inline: a call of its own
// would deepen the assertion path, whose line number goes through it.
STATIC PRINT_INLINE CHAR8 *PutInteger (OUT CHAR8 *Out, IN CONST CHAR8 *End, IN OUT PRINT_FIELD *Field, IN UINT32 Kind,
                                       IN PRINT_ARGUMENTS *Arguments)
{
  Field->Kind = Kind;
  UINT64 Value = (Field->Flags & PRINT_FLAG_LONG) != 0 ? NextUint64 (Arguments) : NextUint32 (Arguments);
  return InternalPutNumber (Out, End, Value, Field);
}

STATIC CHAR8 *PutStatus (OUT CHAR8 *Out, IN CONST CHAR8 *End, IN CONST PRINT_FIELD *Field,
                         IN PRINT_ARGUMENTS *Arguments)
{
  RETURN_STATUS Status = (RETURN_STATUS)NextUint64 (Arguments);
  CONST CHAR8 *Name = InternalStatusName (Status);
  if (Name != nullptr) {
    return PutAsciiString (Out, End, Field, Name);
  }
  return InternalPutNumber (Out, End, Status, &mStatusField);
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
  Field->Width = 0;
  Field->Precision = 0;
  Field->Flags = 0;
#if !defined(__OPTIMIZE_SIZE__)
  // Most conversions carry no flag, width, precision or size: a letter follows at once.
  // The loops below give the same field; the image, built for size, takes them always.
  if (IsPlainConversion (*Format)) {
    return Format;
  }
#endif
  UINT32 Flags = 0;
  for (;; Format++) {
    switch (*Format) {
    case '-':
      Flags |= PRINT_FLAG_LEFT_JUSTIFY;
      continue;
    case '0':
      Flags |= PRINT_FLAG_ZERO_PAD;
      continue;
    case '+':
      Flags |= PRINT_FLAG_SIGN_PLUS;
      continue;
    case ' ':
      Flags |= PRINT_FLAG_SIGN_SPACE;
      continue;
    case ',':
      Flags |= PRINT_FLAG_GROUP_DIGITS;
      continue;
    default:
      break;
    }
    break;
  }
  Format = ParseCount (Format, Arguments, &Field->Width);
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
STATIC CHAR8 *PutConversion (OUT CHAR8 *Out, IN CONST CHAR8 *End, IN CHAR8 Conversion, IN OUT PRINT_FIELD *Field,
                             IN PRINT_ARGUMENTS *Arguments)
{
  switch (Conversion) {
  case 'a':
    return PutAsciiString (Out, End, Field, (CONST CHAR8 *)NextPointer (Arguments));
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
    Out = PutCharacter (Out, End, Character);
    if ((Field->Flags & PRINT_FLAG_LEFT_JUSTIFY) != 0) {
      Out = PutRepeated (Out, End, ' ', Padding);
    }
    return Out;
  }
  case 'd':
    return PutInteger (Out, End, Field, PRINT_FLAG_SIGNED, Arguments);
  case 'u':
    return PutInteger (Out, End, Field, 0, Arguments);
  case 'X':
    return PutInteger (Out, End, Field, PRINT_FLAG_HEX | PRINT_FLAG_UPPER_CASE, Arguments);
  case 'x':
    return PutInteger (Out, End, Field, PRINT_FLAG_HEX, Arguments);
  case 'p':
    return InternalPutNumber (Out, End, (UINT64)(UINTN)NextPointer (Arguments), &mPointerField);
  case 'g':
    return PutGuid (Out, End, Field, (CONST GUID *)NextPointer (Arguments));
  case 'r':
    return PutStatus (Out, End, Field, Arguments);
  // "%%", and a conversion this library does not know, print the character itself.
  default:
    *Out++ = Conversion;
    return Out;
  }
}

UINTN InternalPrintFormat (OUT CHAR8 *Buffer, IN UINTN BufferSize, IN CONST CHAR8 *Format,
                           IN PRINT_ARGUMENTS *Arguments)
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
      PRINT_FIELD Field;
      Format = ParseField (Format + 1, Arguments, &Field);
      CHAR8 Conversion = *Format++;
      if (Conversion == '\0') {
        break;
      }
      Out = PutConversion (Out, End, Conversion, &Field, Arguments);
    } else if (Character == '\n') {
      *Out++ = '\r';
      Out = PutCharacter (Out, End, '\n');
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
