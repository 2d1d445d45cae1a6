// Host build: the compiler's own primitives, so the sanitizers see every byte.
#include "../MemLibInternal.h"

extern "C" {

VOID *EFIAPI InternalMemCopyMem (OUT VOID *Destination, IN CONST VOID *Source, IN UINTN Length)
{
  return __builtin_memmove (Destination, Source, Length);
}

VOID *EFIAPI InternalMemSetMem (OUT VOID *Buffer, IN UINTN Length, IN UINT8 Value)
{
  return __builtin_memset (Buffer, Value, Length);
}

}  // extern "C"
