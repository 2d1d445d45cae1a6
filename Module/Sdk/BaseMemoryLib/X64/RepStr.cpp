// String-instruction copy and fill for the image, and the C runtime entry points the
// compiler may emit for struct copies and zeroing (the image links no C library).
#include "../MemLibInternal.h"

extern "C" {

VOID *EFIAPI InternalMemCopyMem (OUT VOID *Destination, IN CONST VOID *Source, IN UINTN Length)
{
  UINT8 *To = (UINT8 *)Destination;
  CONST UINT8 *From = (CONST UINT8 *)Source;
  if (From < To && To < From + Length) {
    // Overlap with the destination above the source: copy downward.
    To += Length - 1;
    From += Length - 1;
    __asm__ __volatile__("std\n\trep movsb\n\tcld" : "+D"(To), "+S"(From), "+c"(Length) : : "memory");
  } else {
    __asm__ __volatile__("rep movsb" : "+D"(To), "+S"(From), "+c"(Length) : : "memory");
  }
  return Destination;
}

VOID *EFIAPI InternalMemSetMem (OUT VOID *Buffer, IN UINTN Length, IN UINT8 Value)
{
  UINT8 *To = (UINT8 *)Buffer;
  __asm__ __volatile__("rep stosb" : "+D"(To), "+c"(Length) : "a"(Value) : "memory");
  return Buffer;
}

void *memcpy (void *Destination, const void *Source, size_t Length)
{
  return InternalMemCopyMem (Destination, Source, Length);
}

void *memmove (void *Destination, const void *Source, size_t Length)
{
  return InternalMemCopyMem (Destination, Source, Length);
}

void *memset (void *Buffer, int Value, size_t Length) { return InternalMemSetMem (Buffer, Length, (UINT8)Value); }

int memcmp (const void *Left, const void *Right, size_t Length)
{
  const UINT8 *A = (const UINT8 *)Left;
  const UINT8 *B = (const UINT8 *)Right;
  for (size_t Index = 0; Index < Length; Index++) {
    if (A[Index] != B[Index]) {
      return A[Index] < B[Index] ? -1 : 1;
    }
  }
  return 0;
}

}  // extern "C"
