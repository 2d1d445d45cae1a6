// SetJump and LongJump check their buffer and value and report with the platform's texts.
#include <Library/BaseLib.h>

#include "StartupFixture.h"

namespace startup_test {
namespace {

class JumpBufferTest : public RecordedStartupTest {};

TEST_F(JumpBufferTest, NullBufferIsReported) {
  InternalAssertJumpBuffer(nullptr);
  EXPECT_EQ(testing_support::assertionTexts(), std::vector<std::string>{"JumpBuffer != ((void *) 0)"});
}

TEST_F(JumpBufferTest, MisalignedBufferIsReportedBySetJump) {
  alignas(16) static uint8_t storage[sizeof(BASE_LIBRARY_JUMP_BUFFER) + 16];
  auto* misaligned = reinterpret_cast<BASE_LIBRARY_JUMP_BUFFER*>(storage + 4);
  EXPECT_EQ(SetJump(misaligned), 0u);
  EXPECT_EQ(testing_support::assertionTexts(), std::vector<std::string>{"((UINTN)JumpBuffer & (8 - 1)) == 0"});
}

// Resumed past the report, LongJump still lands at SetJump, which then returns the 0 it
// was given.
TEST_F(JumpBufferTest, ZeroValueIsReportedByLongJump) {
  static BASE_LIBRARY_JUMP_BUFFER buffer;
  static int returns;
  static UINTN values[2];
  returns = 0;
  UINTN value = SetJump(&buffer);
  values[returns++] = value;
  if (returns == 1) LongJump(&buffer, 0);
  EXPECT_EQ(returns, 2);
  EXPECT_EQ(values[0], 0u);
  EXPECT_EQ(values[1], 0u);
  EXPECT_EQ(testing_support::assertionTexts(), std::vector<std::string>{"Value != 0"});
}

TEST_F(JumpBufferTest, LongJumpResumesWithItsValue) {
  static BASE_LIBRARY_JUMP_BUFFER buffer;
  static int returns;
  returns = 0;
  UINTN value = SetJump(&buffer);
  ++returns;
  if (value == 0) LongJump(&buffer, ~UINTN{0});
  EXPECT_EQ(returns, 2);
  EXPECT_EQ(value, ~UINTN{0});
  EXPECT_TRUE(testing_support::debugRecords().empty());
}

}  // namespace
}  // namespace startup_test
