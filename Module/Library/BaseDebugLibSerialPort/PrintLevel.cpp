// The print-level mask: taken from four CMOS bytes on first use and kept for the life of
// the image, unless the build fixes a non-zero seed in its place.
#include <Library/IoLib.h>
#include <Library/PcdLib.h>

#include "CmosRegs.h"
#include "DebugLibInternal.h"

extern "C" {

UINT32 mPrintLevelCache = 0;
BOOLEAN mPrintLevelCacheValid = FALSE;

}  // extern "C"

STATIC UINT8 CmosRead (IN UINT8 Offset)
{
  // The plain index leaves NMI enabled.
  IoWrite8 (R_CMOS_INDEX, Offset);
  return IoRead8 (R_CMOS_DATA);
}

extern "C" UINT32 EFIAPI GetDebugPrintErrorLevel (VOID)
{
  if (!mPrintLevelCacheValid) {
    mPrintLevelCache = PcdGet32 (PcdDebugPrintErrorLevelSeed);
  }
  // A value read from CMOS is final even when it is 0.
  if (mPrintLevelCache != 0 || mPrintLevelCacheValid) {
    return mPrintLevelCache;
  }

  UINT32 Mask = 0;
  for (UINT8 Index = 0; Index < CMOS_PRINT_LEVEL_MASK_SIZE; Index++) {
    Mask |= (UINT32)CmosRead ((UINT8)(CMOS_PRINT_LEVEL_MASK_OFFSET + Index)) << (8 * Index);
  }
  mPrintLevelCache = Mask;
  mPrintLevelCacheValid = TRUE;
  return mPrintLevelCache;
}
