// Shared by the print library's entry points and its formatter.
#pragma once

#include <Uefi/UefiBaseType.h>

// Where the formatter takes its arguments from: the BASE_LIST when it is non-null, else
// the VA_LIST (a pointer to the caller's list, so that every conversion advances it).
typedef struct {
  VA_LIST *VaList;
  BASE_LIST BaseList;
} PRINT_ARGUMENTS;

// What lies between '%' and the conversion letter (Flags), and what a number's letter
// adds to it (Kind: HEX, UPPER_CASE, SIGNED). Kind is a word of its own, stored whole:
// setting its bits in Flags instead (a read-modify-write, which compilers narrow to one
// byte) left the number routine's 32-bit read of the flags waiting for that store to
// retire, on every number.
#define PRINT_FLAG_LEFT_JUSTIFY BIT0
#define PRINT_FLAG_ZERO_PAD BIT1
#define PRINT_FLAG_SIGN_PLUS BIT2
#define PRINT_FLAG_SIGN_SPACE BIT3
#define PRINT_FLAG_GROUP_DIGITS BIT4
#define PRINT_FLAG_LONG BIT5
#define PRINT_FLAG_PRECISION BIT6
#define PRINT_FLAG_UPPER_CASE BIT7
#define PRINT_FLAG_SIGNED BIT8
#define PRINT_FLAG_HEX BIT9

typedef struct {
  UINT32 Flags;
  UINT32 Kind;
  UINTN Width;
  UINTN Precision;
} PRINT_FIELD;

// The helpers below are forced inline: a call from the number routine would cost it the
// callee's shadow space on the stack, and the deepest report path runs through it.
#define PRINT_INLINE inline __attribute__ ((always_inline))

STATIC PRINT_INLINE UINTN MinimumOf (IN UINTN First, IN UINTN Second) { return First < Second ? First : Second; }

// Count copies of Character at Out, as many as fit before End; returns the new end.
STATIC PRINT_INLINE CHAR8 *PutRepeated (OUT CHAR8 *Out, IN CONST CHAR8 *End, IN CHAR8 Character, IN UINTN Count)
{
  for (Count = MinimumOf (Count, (UINTN)(End - Out)); Count > 0; Count--) {
    *Out++ = Character;
  }
  return Out;
}

// One character at Out if it fits before End; returns the new end.
STATIC PRINT_INLINE CHAR8 *PutCharacter (OUT CHAR8 *Out, IN CONST CHAR8 *End, IN CHAR8 Character)
{
  if (Out < End) {
    *Out++ = Character;
  }
  return Out;
}

// [blanks][sign][zeros]digits[blanks] of Value in decimal, or in hex with PRINT_FLAG_HEX
// (the flags are Field->Flags and Field->Kind together).
// With PRINT_FLAG_SIGNED, Value is an INT64 (an INT32 in its low half without
// PRINT_FLAG_LONG) and takes a sign ('-', or '+' or ' ' as the flags ask); without it,
// Value is unsigned and takes none. Cut where End is.
CHAR8 *InternalPutNumber (OUT CHAR8 *Out, IN CONST CHAR8 *End, IN UINT64 Value, IN CONST PRINT_FIELD *Field);

// A GUID in registry form, padded with blanks to the field width. Cut where End is.
CHAR8 *InternalPutGuid (OUT CHAR8 *Out, IN CONST CHAR8 *End, IN CONST PRINT_FIELD *Field, IN CONST GUID *Guid);

// Formats into Buffer, storing at most BufferSize - 1 characters and a NUL.
// BufferSize is non-zero and Buffer and Format are non-null.
UINTN InternalPrintFormat (OUT CHAR8 *Buffer, IN UINTN BufferSize, IN CONST CHAR8 *Format,
                           IN PRINT_ARGUMENTS *Arguments);

// The name of a status, or nullptr for one the table does not name.
CONST CHAR8 *InternalStatusName (IN RETURN_STATUS Status);
