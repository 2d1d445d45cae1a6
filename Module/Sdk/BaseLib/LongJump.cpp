#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

extern "C" {

// Restores the registers saved by SetJump and resumes there with Value in the result
// register; in assembly, one per target.
[[noreturn]] VOID EFIAPI InternalLongJump (IN BASE_LIBRARY_JUMP_BUFFER *JumpBuffer, IN UINTN Value);
// Host build: tells the sanitizer runtime that the stack between here and the target
// frame is abandoned. A no-op in the image.
VOID InternalLongJumpUnwindHint (VOID);

VOID EFIAPI InternalAssertJumpBuffer (IN BASE_LIBRARY_JUMP_BUFFER *JumpBuffer)
{
  ASSERT (JumpBuffer != NULL);
  ASSERT (((UINTN)JumpBuffer & (BASE_LIBRARY_JUMP_BUFFER_ALIGNMENT - 1)) == 0);
}

VOID EFIAPI LongJump (IN BASE_LIBRARY_JUMP_BUFFER *JumpBuffer, IN UINTN Value)
{
  InternalAssertJumpBuffer (JumpBuffer);
  ASSERT (Value != 0);
  InternalLongJumpUnwindHint ();
  InternalLongJump (JumpBuffer, Value);
}

}  // extern "C"
