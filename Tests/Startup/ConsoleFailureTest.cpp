// Built with a debug-library constructor that fails: the report comes first, then the
// other constructors and the entry routine run as usual.
#include "StartupFixture.h"

namespace startup_test {
namespace {

class ConsoleFailureTest : public RecordedStartupTest {};

TEST_F(ConsoleFailureTest, FailureIsReportedAndTheLoadGoesOn) {
  EXPECT_EQ(load(), EFI_SUCCESS);

  EXPECT_EQ(reports(), (std::vector<std::string>{"\nASSERT_RETURN_ERROR (Status = %r)\n", "!RETURN_ERROR (Status)"}));
  ASSERT_FALSE(testing_support::debugRecords().empty());
  EXPECT_EQ(testing_support::debugRecords()[0].level, 0x80000000u);  // DEBUG_ERROR
  // The later constructors and the entry routine did their work.
  EXPECT_EQ(reinterpret_cast<uint64_t>(gSmst), core().smst());
  EXPECT_EQ(reinterpret_cast<uint64_t>(mHobList), core().hobList());
  EXPECT_EQ(core().handles().size(), 2u);
  EXPECT_EQ(core().liveSmramPool().size(), 4u);
}

}  // namespace
}  // namespace startup_test
