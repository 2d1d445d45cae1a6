// The image's SetJump and InternalLongJump, run natively through a probe: every register
// the Microsoft x64 convention makes a callee preserve comes back after the jump, the
// stack pointer is the caller's after the call, and the buffer check is called with an
// aligned stack and a home area of its own.
#include <gtest/gtest.h>

#include <cstring>

#include <Library/BaseLib.h>

namespace {

struct X64JumpProbeResult {
  UINT64 Value;
  UINT64 Rbx, Rbp, Rdi, Rsi, R12, R13, R14, R15;
  UINT64 Rsp;
  UINT64 MxCsr;
  UINT8 Xmm[10][16];  // XMM6-XMM15
};
static_assert(offsetof(X64JumpProbeResult, Xmm) == 0x58);

}  // namespace

extern "C" {
// The module's names for its assembly routines and their probe.
// NOLINTBEGIN(readability-identifier-naming)
void X64JumpProbe(BASE_LIBRARY_JUMP_BUFFER* Buffer, X64JumpProbeResult* Result, UINTN Value);
extern UINT64 gProbeRspAtCall;
extern UINT64 gProbeFirstReturns;
extern UINT64 gProbeAssertRsp;
extern UINT64 gProbeAssertBuffer;
// NOLINTEND(readability-identifier-naming)
}

namespace {

TEST(X64Jump, PreservedRegistersStackAndValueComeBack) {
  for (UINTN value : {UINTN{1}, UINTN{0x1234}, ~UINTN{0}}) {
    SCOPED_TRACE(value);
    alignas(8) BASE_LIBRARY_JUMP_BUFFER buffer;
    std::memset(&buffer, 0xCC, sizeof buffer);
    X64JumpProbeResult result{};
    UINT64 firstReturnsBefore = gProbeFirstReturns;

    X64JumpProbe(&buffer, &result, value);

    EXPECT_EQ(gProbeFirstReturns, firstReturnsBefore + 1) << "SetJump did not return 0 exactly once";
    EXPECT_EQ(result.Value, value);
    EXPECT_EQ(result.Rbx, 0x1111111111111111u);
    EXPECT_EQ(result.Rbp, 0x2222222222222222u);
    EXPECT_EQ(result.Rdi, 0x3333333333333333u);
    EXPECT_EQ(result.Rsi, 0x4444444444444444u);
    EXPECT_EQ(result.R12, 0x5555555555555555u);
    EXPECT_EQ(result.R13, 0x6666666666666666u);
    EXPECT_EQ(result.R14, 0x7777777777777777u);
    EXPECT_EQ(result.R15, 0x1234567890ABCDEFu);
    EXPECT_EQ(result.Rsp, gProbeRspAtCall) << "the stack pointer is not the caller's after the call";
    EXPECT_EQ(result.MxCsr, 0x7F80u);
    for (unsigned reg = 0; reg < 10; ++reg) {
      UINT8 expected[16];
      for (unsigned byte = 0; byte < 16; ++byte) {
        expected[byte] = static_cast<UINT8>(byte == 0 ? 1 : byte == 8 ? 2 : 6 + reg);
      }
      EXPECT_EQ(std::memcmp(result.Xmm[reg], expected, 16), 0) << "XMM" << 6 + reg;
    }

    // The check gets the buffer, with RSP as after an aligned call; its home area, which
    // it overwrites, must not hold anything SetJump still needs.
    EXPECT_EQ(gProbeAssertBuffer, reinterpret_cast<UINT64>(&buffer));
    EXPECT_EQ(gProbeAssertRsp % 16, 8u);
  }
}

}  // namespace
