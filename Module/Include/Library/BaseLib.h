// BaseLib library class: the parts this module links.
#pragma once

#include <Uefi/UefiBaseType.h>

// What the Microsoft x64 convention makes a callee preserve, plus the return address.
typedef struct {
  UINT64 Rbx;
  UINT64 Rsp;
  UINT64 Rbp;
  UINT64 Rdi;
  UINT64 Rsi;
  UINT64 R12;
  UINT64 R13;
  UINT64 R14;
  UINT64 R15;
  UINT64 Rip;
  UINT64 MxCsr;
  UINT8 XmmBuffer[160];  // XMM6-XMM15
} BASE_LIBRARY_JUMP_BUFFER;
static_assert (offsetof (BASE_LIBRARY_JUMP_BUFFER, Rip) == 0x48);
static_assert (offsetof (BASE_LIBRARY_JUMP_BUFFER, MxCsr) == 0x50);
static_assert (offsetof (BASE_LIBRARY_JUMP_BUFFER, XmmBuffer) == 0x58);
static_assert (sizeof (BASE_LIBRARY_JUMP_BUFFER) == 0xF8);

#define BASE_LIBRARY_JUMP_BUFFER_ALIGNMENT 8

extern "C" {

// Returns 0 when called; returns again with the value given to LongJump.
// JumpBuffer must be non-null and 8-byte aligned.
__attribute__ ((returns_twice)) UINTN EFIAPI SetJump (OUT BASE_LIBRARY_JUMP_BUFFER *JumpBuffer);
// Checks a jump buffer as SetJump and LongJump require; SetJump calls it first.
VOID EFIAPI InternalAssertJumpBuffer (IN BASE_LIBRARY_JUMP_BUFFER *JumpBuffer);
// Value must be non-zero. Does not return.
[[noreturn]] VOID EFIAPI LongJump (IN BASE_LIBRARY_JUMP_BUFFER *JumpBuffer, IN UINTN Value);

UINTN EFIAPI AsciiStrLen (IN CONST CHAR8 *String);
UINTN EFIAPI StrLen (IN CONST CHAR16 *String);

// Executes INT3; returns when a debugger resumes.
VOID EFIAPI CpuBreakpoint (VOID);
// The spin-wait hint (PAUSE): a loop that polls memory tells the processor so.
VOID EFIAPI CpuPause (VOID);
UINT64 EFIAPI AsmReadMsr64 (IN UINT32 Index);

}  // extern "C"
