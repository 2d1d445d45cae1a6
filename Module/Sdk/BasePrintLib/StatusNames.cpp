// The names "%r" prints. A status outside these tables prints as its value in hex.
#include "PrintLibInternal.h"

// Indexed by the error code without the error bit; nullptr marks a code with no name.
STATIC CONST CHAR8 *CONST mErrorNames[] = {
  "Success",
  "Load Error",
  "Invalid Parameter",
  "Unsupported",
  "Bad Buffer Size",
  "Buffer Too Small",
  "Not Ready",
  "Device Error",
  "Write Protected",
  "Out of Resources",
  "Volume Corrupt",
  "Volume Full",
  "No Media",
  "Media changed",
  "Not Found",
  "Access Denied",
  "No Response",
  "No mapping",
  "Time out",
  "Not started",
  "Already started",
  "Aborted",
  "ICMP Error",
  "TFTP Error",
  "Protocol Error",
  "Incompatible Version",
  "Security Violation",
  "CRC Error",
  "End of Media",
  nullptr,  // 29 and 30 are not assigned
  nullptr,
  "End of File",
  "Invalid Language",
  "Compromised Data",
  "IP Address Conflict",
  "HTTP Error",
};

// Indexed by the warning code; 0 is success and is named in the error table.
STATIC CONST CHAR8 *CONST mWarningNames[] = {
  nullptr,
  "Warning Unknown Glyph",
  "Warning Delete Failure",
  "Warning Write Failure",
  "Warning Buffer Too Small",
  "Warning Stale Data",
  "Warning File System",
  "Warning Reset Required",
};

CONST CHAR8 *InternalStatusName (IN RETURN_STATUS Status)
{
  if (Status == RETURN_SUCCESS) {
    return mErrorNames[0];
  }
  if (RETURN_ERROR (Status)) {
    RETURN_STATUS Code = Status & ~MAX_BIT;
    return (Code != 0 && Code < ARRAY_SIZE (mErrorNames)) ? mErrorNames[Code] : nullptr;
  }
  return Status < ARRAY_SIZE (mWarningNames) ? mWarningNames[Status] : nullptr;
}
