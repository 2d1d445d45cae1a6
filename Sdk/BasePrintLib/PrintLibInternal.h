// Shared by the print library's entry points and its formatter.
#pragma once

#include <Uefi/UefiBaseType.h>

// Where the formatter takes its arguments from: the BASE_LIST when it is non-null, else
// the VA_LIST (a pointer to the caller's list, so that every conversion advances it).
typedef struct {
  VA_LIST *VaList;
  BASE_LIST BaseList;
} PRINT_ARGUMENTS;

// Formats into Buffer, storing at most BufferSize - 1 characters and a NUL.
// BufferSize is non-zero and Buffer and Format are non-null.
UINTN InternalPrintFormat (
  OUT CHAR8 *Buffer,
  IN UINTN BufferSize,
  IN CONST CHAR8 *Format,
  IN PRINT_ARGUMENTS *Arguments
  );

// The name of a status, or nullptr for one the table does not name.
CONST CHAR8 *InternalStatusName (IN RETURN_STATUS Status);
