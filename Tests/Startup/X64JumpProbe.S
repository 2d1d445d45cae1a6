# Drives the image's SetJump and InternalLongJump (Microsoft x64 convention) natively:
# loads a pattern into every register the convention makes a callee preserve, saves the
# context, clobbers all of it, jumps back and records what the registers hold then.
# Called from the test with the System V convention.
  .intel_syntax noprefix

  .data
  .p2align 4
ProbeXmmPatterns:
  .quad 0x0606060606060601, 0x0606060606060602
  .quad 0x0707070707070701, 0x0707070707070702
  .quad 0x0808080808080801, 0x0808080808080802
  .quad 0x0909090909090901, 0x0909090909090902
  .quad 0x0A0A0A0A0A0A0A01, 0x0A0A0A0A0A0A0A02
  .quad 0x0B0B0B0B0B0B0B01, 0x0B0B0B0B0B0B0B02
  .quad 0x0C0C0C0C0C0C0C01, 0x0C0C0C0C0C0C0C02
  .quad 0x0D0D0D0D0D0D0D01, 0x0D0D0D0D0D0D0D02
  .quad 0x0E0E0E0E0E0E0E01, 0x0E0E0E0E0E0E0E02
  .quad 0x0F0F0F0F0F0F0F01, 0x0F0F0F0F0F0F0F02
ProbeBuffer: .quad 0
ProbeResult: .quad 0
ProbeValue: .quad 0
ProbeHostMxcsr: .long 0
ProbeMxcsr: .long 0x7F80       # all exceptions masked, rounding toward zero
ProbeDefaultMxcsr: .long 0x1F80
  .p2align 3

  .globl gProbeRspAtCall       # RSP just before the call of SetJump
gProbeRspAtCall: .quad 0
  .globl gProbeFirstReturns
gProbeFirstReturns: .quad 0
  .globl gProbeAssertRsp       # RSP on entry to the buffer check
gProbeAssertRsp: .quad 0
  .globl gProbeAssertBuffer
gProbeAssertBuffer: .quad 0

  .text

# The buffer check SetJump calls first: records its argument and stack, then uses its
# home area and every volatile register as the convention allows.
  .globl InternalAssertJumpBuffer
  .p2align 4
InternalAssertJumpBuffer:
  mov [rip + gProbeAssertRsp], rsp
  mov [rip + gProbeAssertBuffer], rcx
  mov rax, -1
  mov [rsp + 0x08], rax
  mov [rsp + 0x10], rax
  mov [rsp + 0x18], rax
  mov [rsp + 0x20], rax
  mov rcx, rax
  mov rdx, rax
  mov r8, rax
  mov r9, rax
  mov r10, rax
  mov r11, rax
  pcmpeqd xmm0, xmm0
  pcmpeqd xmm1, xmm1
  pcmpeqd xmm2, xmm2
  pcmpeqd xmm3, xmm3
  pcmpeqd xmm4, xmm4
  pcmpeqd xmm5, xmm5
  ret

# UINT64 X64JumpProbe (BASE_LIBRARY_JUMP_BUFFER *Buffer, X64_JUMP_PROBE_RESULT *Result,
#                      UINTN Value)
  .globl X64JumpProbe
  .p2align 4
X64JumpProbe:
  push rbp
  push rbx
  push r12
  push r13
  push r14
  push r15
  sub rsp, 0x28                # home area for SetJump; RSP is 16-byte aligned here
  mov [rip + ProbeBuffer], rdi
  mov [rip + ProbeResult], rsi
  mov [rip + ProbeValue], rdx
  stmxcsr [rip + ProbeHostMxcsr]

  mov rbx, 0x1111111111111111
  mov rbp, 0x2222222222222222
  mov rdi, 0x3333333333333333
  mov rsi, 0x4444444444444444
  mov r12, 0x5555555555555555
  mov r13, 0x6666666666666666
  mov r14, 0x7777777777777777
  mov r15, 0x1234567890ABCDEF
  movdqa xmm6, [rip + ProbeXmmPatterns + 0x00]
  movdqa xmm7, [rip + ProbeXmmPatterns + 0x10]
  movdqa xmm8, [rip + ProbeXmmPatterns + 0x20]
  movdqa xmm9, [rip + ProbeXmmPatterns + 0x30]
  movdqa xmm10, [rip + ProbeXmmPatterns + 0x40]
  movdqa xmm11, [rip + ProbeXmmPatterns + 0x50]
  movdqa xmm12, [rip + ProbeXmmPatterns + 0x60]
  movdqa xmm13, [rip + ProbeXmmPatterns + 0x70]
  movdqa xmm14, [rip + ProbeXmmPatterns + 0x80]
  movdqa xmm15, [rip + ProbeXmmPatterns + 0x90]
  ldmxcsr [rip + ProbeMxcsr]

  mov rcx, [rip + ProbeBuffer]
  mov [rip + gProbeRspAtCall], rsp
  call SetJump
  test rax, rax
  jnz ProbeResumed

  # First return: clobber every preserved register, move the stack, jump back.
  inc qword ptr [rip + gProbeFirstReturns]
  xor ebx, ebx
  xor ebp, ebp
  xor edi, edi
  xor esi, esi
  xor r12d, r12d
  xor r13d, r13d
  xor r14d, r14d
  xor r15d, r15d
  pxor xmm6, xmm6
  pxor xmm7, xmm7
  pxor xmm8, xmm8
  pxor xmm9, xmm9
  pxor xmm10, xmm10
  pxor xmm11, xmm11
  pxor xmm12, xmm12
  pxor xmm13, xmm13
  pxor xmm14, xmm14
  pxor xmm15, xmm15
  ldmxcsr [rip + ProbeDefaultMxcsr]
  sub rsp, 0x108
  mov rcx, [rip + ProbeBuffer]
  mov rdx, [rip + ProbeValue]
  call InternalLongJump
  ud2

ProbeResumed:
  mov r11, [rip + ProbeResult]
  mov [r11 + 0x00], rax
  mov [r11 + 0x08], rbx
  mov [r11 + 0x10], rbp
  mov [r11 + 0x18], rdi
  mov [r11 + 0x20], rsi
  mov [r11 + 0x28], r12
  mov [r11 + 0x30], r13
  mov [r11 + 0x38], r14
  mov [r11 + 0x40], r15
  mov [r11 + 0x48], rsp
  stmxcsr [r11 + 0x50]
  movdqu [r11 + 0x58], xmm6
  movdqu [r11 + 0x68], xmm7
  movdqu [r11 + 0x78], xmm8
  movdqu [r11 + 0x88], xmm9
  movdqu [r11 + 0x98], xmm10
  movdqu [r11 + 0xA8], xmm11
  movdqu [r11 + 0xB8], xmm12
  movdqu [r11 + 0xC8], xmm13
  movdqu [r11 + 0xD8], xmm14
  movdqu [r11 + 0xE8], xmm15
  ldmxcsr [rip + ProbeHostMxcsr]
  add rsp, 0x28
  pop r15
  pop r14
  pop r13
  pop r12
  pop rbx
  pop rbp
  ret

  .section .note.GNU-stack,"",@progbits
