# SetJump and InternalLongJump for the Microsoft x64 convention: the buffer holds
# exactly what a callee must preserve (RBX, RBP, RDI, RSI, R12-R15, XMM6-XMM15, MXCSR),
# the stack pointer after return and the return address.
  .intel_syntax noprefix
  .text

  .globl SetJump
  .p2align 4
SetJump:
  push rcx
  sub rsp, 0x20
  call InternalAssertJumpBuffer
  add rsp, 0x20
  pop rcx
  pop rdx
  mov [rcx + 0x00], rbx
  mov [rcx + 0x08], rsp
  mov [rcx + 0x10], rbp
  mov [rcx + 0x18], rdi
  mov [rcx + 0x20], rsi
  mov [rcx + 0x28], r12
  mov [rcx + 0x30], r13
  mov [rcx + 0x38], r14
  mov [rcx + 0x40], r15
  mov [rcx + 0x48], rdx
  stmxcsr [rcx + 0x50]
  movdqu [rcx + 0x58], xmm6
  movdqu [rcx + 0x68], xmm7
  movdqu [rcx + 0x78], xmm8
  movdqu [rcx + 0x88], xmm9
  movdqu [rcx + 0x98], xmm10
  movdqu [rcx + 0xA8], xmm11
  movdqu [rcx + 0xB8], xmm12
  movdqu [rcx + 0xC8], xmm13
  movdqu [rcx + 0xD8], xmm14
  movdqu [rcx + 0xE8], xmm15
  xor eax, eax
  jmp rdx

  .globl InternalLongJump
  .p2align 4
InternalLongJump:
  ldmxcsr [rcx + 0x50]
  movdqu xmm6, [rcx + 0x58]
  movdqu xmm7, [rcx + 0x68]
  movdqu xmm8, [rcx + 0x78]
  movdqu xmm9, [rcx + 0x88]
  movdqu xmm10, [rcx + 0x98]
  movdqu xmm11, [rcx + 0xA8]
  movdqu xmm12, [rcx + 0xB8]
  movdqu xmm13, [rcx + 0xC8]
  movdqu xmm14, [rcx + 0xD8]
  movdqu xmm15, [rcx + 0xE8]
  mov rbx, [rcx + 0x00]
  mov rsp, [rcx + 0x08]
  mov rbp, [rcx + 0x10]
  mov rdi, [rcx + 0x18]
  mov rsi, [rcx + 0x20]
  mov r12, [rcx + 0x28]
  mov r13, [rcx + 0x30]
  mov r14, [rcx + 0x38]
  mov r15, [rcx + 0x40]
  mov rax, rdx
  jmp qword ptr [rcx + 0x48]
