// DebugLib library class: debug messages and assertion reports.
// The macros expand at every call site exactly as the platform's DebugLib interface does;
// the texts they pass (condition strings, the ASSERT_EFI_ERROR format) are part of what
// the reports carry on the wire.
#pragma once

#include <Uefi/UefiBaseType.h>

// Each level is a single bit, so levels combine with OR into a mask: DEBUG_WARN and DEBUG_INFO
// together are 0x42. The unsigned suffix keeps the top bit of DEBUG_ERROR from becoming a sign.
#define DEBUG_INIT 0x00000001u
#define DEBUG_WARN 0x00000002u
#define DEBUG_LOAD 0x00000004u
#define DEBUG_FS 0x00000008u
#define DEBUG_POOL 0x00000010u
#define DEBUG_PAGE 0x00000020u
#define DEBUG_INFO 0x00000040u
#define DEBUG_DISPATCH 0x00000080u
#define DEBUG_VARIABLE 0x00000100u
#define DEBUG_BM 0x00000400u
#define DEBUG_BLKIO 0x00001000u
#define DEBUG_NET 0x00004000u
#define DEBUG_UNDI 0x00010000u
#define DEBUG_LOADFILE 0x00020000u
#define DEBUG_EVENT 0x00080000u
#define DEBUG_GCD 0x00100000u
#define DEBUG_CACHE 0x00200000u
#define DEBUG_VERBOSE 0x00400000u
#define DEBUG_MANAGEABILITY 0x00800000u
#define DEBUG_ERROR 0x80000000u

// Debug property mask bits.
#define DEBUG_PROPERTY_DEBUG_ASSERT_ENABLED 0x01
// These are separate bits as well, so enabling prints and breakpoints together is 0x12.
#define DEBUG_PROPERTY_DEBUG_PRINT_ENABLED 0x02
#define DEBUG_PROPERTY_DEBUG_CODE_ENABLED 0x04
#define DEBUG_PROPERTY_CLEAR_MEMORY_ENABLED 0x08
#define DEBUG_PROPERTY_ASSERT_BREAKPOINT_ENABLED 0x10
#define DEBUG_PROPERTY_ASSERT_DEADLOOP_ENABLED 0x20

extern "C" {

VOID EFIAPI DebugPrint (IN UINTN ErrorLevel, IN CONST CHAR8 *Format, ...);
VOID EFIAPI DebugVPrint (IN UINTN ErrorLevel, IN CONST CHAR8 *Format, IN VA_LIST VaListMarker);
VOID EFIAPI DebugBPrint (IN UINTN ErrorLevel, IN CONST CHAR8 *Format, IN BASE_LIST BaseListMarker);
VOID EFIAPI DebugAssert (IN CONST CHAR8 *FileName, IN UINTN LineNumber, IN CONST CHAR8 *Description);
BOOLEAN EFIAPI DebugAssertEnabled (VOID);
BOOLEAN EFIAPI DebugPrintEnabled (VOID);
BOOLEAN EFIAPI DebugPrintLevelEnabled (IN CONST UINTN ErrorLevel);

}  // extern "C"

#define _ASSERT(Expression) DebugAssert (__FILE__, __LINE__, #Expression)

#define ASSERT(Expression)       \
  do {                           \
    if (DebugAssertEnabled ()) { \
      if (!(Expression)) {       \
        _ASSERT (Expression);    \
      }                          \
    }                            \
  } while (FALSE)

#define _DEBUG_PRINT(PrintLevel, ...)          \
  do {                                         \
    if (DebugPrintLevelEnabled (PrintLevel)) { \
      DebugPrint (PrintLevel, ##__VA_ARGS__);  \
    }                                          \
  } while (FALSE)

#define _DEBUG(Expression) _DEBUG_PRINT Expression

#define DEBUG(Expression)       \
  do {                          \
    if (DebugPrintEnabled ()) { \
      _DEBUG (Expression);      \
    }                           \
  } while (FALSE)

#define ASSERT_EFI_ERROR(StatusParameter)                                             \
  do {                                                                                \
    if (DebugAssertEnabled ()) {                                                      \
      if (EFI_ERROR (StatusParameter)) {                                              \
        DEBUG ((DEBUG_ERROR, "\nASSERT_EFI_ERROR (Status = %r)\n", StatusParameter)); \
        _ASSERT (!EFI_ERROR (StatusParameter));                                       \
      }                                                                               \
    }                                                                                 \
  } while (FALSE)

#define ASSERT_RETURN_ERROR(StatusParameter)                                             \
  do {                                                                                   \
    if (DebugAssertEnabled ()) {                                                         \
      if (RETURN_ERROR (StatusParameter)) {                                              \
        DEBUG ((DEBUG_ERROR, "\nASSERT_RETURN_ERROR (Status = %r)\n", StatusParameter)); \
        _ASSERT (!RETURN_ERROR (StatusParameter));                                       \
      }                                                                                  \
    }                                                                                    \
  } while (FALSE)
