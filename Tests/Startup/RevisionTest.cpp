// Built with a required UEFI revision of 2.70 and the module's own debug library: an older
// system table is refused before anything runs, the serial console included.
#include "CaseNames.h"
#include "StartupFixture.h"
#include "sim/lpc/Uart16550.h"

namespace startup_test {
namespace {

using testing_support::PrintTo;

constexpr uint32_t kRequired = (2u << 16) | 70;

struct RevisionCase {
  const char* name;
  uint32_t tableRevision;
  EFI_STATUS status;
};

class RevisionTest : public StartupTest, public ::testing::WithParamInterface<RevisionCase> {};

TEST_P(RevisionTest, OlderTableIsRefusedUntouched) {
  const RevisionCase& c = GetParam();
  sim::SmmCoreConfig config = typicalConfig();
  config.systemTableRevision = c.tableRevision;

  EXPECT_EQ(load(std::move(config)), c.status);

  if (c.status == EFI_INCOMPATIBLE_VERSION) {
    EXPECT_TRUE(core().calls().empty());
    EXPECT_EQ(platform_.machine().trace().size(), 0u);  // no UART, CMOS or chipset access
    EXPECT_EQ(gST, nullptr);
    EXPECT_EQ(gSmst, nullptr);
  } else {
    EXPECT_EQ(core().handles().size(), 2u);
    EXPECT_EQ(platform_.uart(0).baudRate(), 115200u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RevisionTest,
                         ::testing::Values(RevisionCase{"Zero", 0, EFI_INCOMPATIBLE_VERSION},
                                           RevisionCase{"OneBelow", kRequired - 1, EFI_INCOMPATIBLE_VERSION},
                                           RevisionCase{"OlderMajor", (1u << 16) | 99, EFI_INCOMPATIBLE_VERSION},
                                           RevisionCase{"Equal", kRequired, EFI_SUCCESS},
                                           RevisionCase{"Newer", (2u << 16) | 100, EFI_SUCCESS}),
                         testing_support::CaseName());

}  // namespace
}  // namespace startup_test
