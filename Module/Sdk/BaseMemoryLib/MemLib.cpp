// BaseMemoryLib: the checks around the copy and fill primitives, shared by both builds.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#include "MemLibInternal.h"

#define MAX_ADDRESS MAX_UINTN

extern "C" {

VOID *EFIAPI CopyMem (OUT VOID *DestinationBuffer, IN CONST VOID *SourceBuffer, IN UINTN Length)
{
  // Must come before the assertions: Length - 1 would wrap to MAX_UINTN and fail them for a
  // nonzero address.
  if (Length == 0) {
    return DestinationBuffer;
  }
  // Compares the last byte's offset, so a buffer may end exactly at the top: at MAX_ADDRESS - 3, a
  // Length of 4 passes and 5 asserts.
  ASSERT ((Length - 1) <= (MAX_ADDRESS - (UINTN)DestinationBuffer));
  ASSERT ((Length - 1) <= (MAX_ADDRESS - (UINTN)SourceBuffer));
  if (DestinationBuffer == SourceBuffer) {
    return DestinationBuffer;
  }
  return InternalMemCopyMem (DestinationBuffer, SourceBuffer, Length);
}

VOID *EFIAPI SetMem (OUT VOID *Buffer, IN UINTN Length, IN UINT8 Value)
{
  if (Length == 0) {
    return Buffer;
  }
  ASSERT ((Length - 1) <= (MAX_ADDRESS - (UINTN)Buffer));
  return InternalMemSetMem (Buffer, Length, Value);
}

VOID *EFIAPI ZeroMem (OUT VOID *Buffer, IN UINTN Length) { return SetMem (Buffer, Length, 0); }

BOOLEAN EFIAPI CompareGuid (IN CONST GUID *Guid1, IN CONST GUID *Guid2)
{
  CONST UINT8 *Left = (CONST UINT8 *)Guid1;
  CONST UINT8 *Right = (CONST UINT8 *)Guid2;
  // Going byte by byte asks no alignment of either GUID.
  for (UINTN Index = 0; Index < sizeof (GUID); Index++) {
    if (Left[Index] != Right[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

}  // extern "C"
