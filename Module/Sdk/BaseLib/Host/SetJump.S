# Host build: SetJump and InternalLongJump for the System V convention, into the same
# buffer layout (RDI/RSI and the XMM area are not callee-saved here and stay unused).
  .intel_syntax noprefix
  .text

  .globl SetJump
  .type SetJump, @function
  .p2align 4
SetJump:
  push rdi
  call InternalAssertJumpBuffer
  pop rdi
  pop rdx
  mov [rdi + 0x00], rbx
  mov [rdi + 0x08], rsp
  mov [rdi + 0x10], rbp
  mov [rdi + 0x28], r12
  mov [rdi + 0x30], r13
  mov [rdi + 0x38], r14
  mov [rdi + 0x40], r15
  mov [rdi + 0x48], rdx
  stmxcsr [rdi + 0x50]
  xor eax, eax
  jmp rdx
  .size SetJump, . - SetJump

  .globl InternalLongJump
  .type InternalLongJump, @function
  .p2align 4
InternalLongJump:
  ldmxcsr [rdi + 0x50]
  mov rbx, [rdi + 0x00]
  mov rsp, [rdi + 0x08]
  mov rbp, [rdi + 0x10]
  mov r12, [rdi + 0x28]
  mov r13, [rdi + 0x30]
  mov r14, [rdi + 0x38]
  mov r15, [rdi + 0x40]
  mov rax, rsi
  jmp qword ptr [rdi + 0x48]
  .size InternalLongJump, . - InternalLongJump

  .section .note.GNU-stack,"",@progbits
