// The module with an entry routine of the test's own: ExitDriver from any depth, and the
// destructor run only for an error status.
#include <Library/BaseLib.h>
#include <Library/UefiDriverEntryPoint.h>

#include <functional>

#include "CaseNames.h"
#include "StartupFixture.h"

namespace startup_test {
namespace {

using testing_support::PrintTo;

// PublishSmmDataBlocks calls this on every load, so a test must assign it first: calling an empty
// std::function throws.
std::function<EFI_STATUS()> gEntryRoutine;
int gReachedAfterExit;

// Recurses to depth 0 and leaves from there. If ExitDriver ever returned, each unwinding frame
// would count itself: a start at depth 3 would add 4, for depths 0 to 3.
EFI_STATUS exitFromDepth(int depth, EFI_STATUS status) {
  if (depth == 0) {
    ExitDriver(status);
  }
  EFI_STATUS result = depth > 0 ? exitFromDepth(depth - 1, status) : status;
  ++gReachedAfterExit;
  return result;
}

}  // namespace
}  // namespace startup_test

extern "C" BASE_LIBRARY_JUMP_BUFFER mExitJumpBuffer;

// NOLINTNEXTLINE(readability-identifier-naming): the module's entry routine, stood in for
extern "C" EFI_STATUS EFIAPI PublishSmmDataBlocks(IN EFI_HANDLE, IN EFI_SYSTEM_TABLE*) {
  return startup_test::gEntryRoutine();
}

namespace startup_test {
namespace {

struct ExitCase {
  const char* name;
  EFI_STATUS status;
  bool viaExitDriver;
  // Expected true just for error statuses. A warning has the high bit clear, so it counts as
  // success here.
  bool destructorRuns;
};

class ExitDriverTest : public RecordedStartupTest, public ::testing::WithParamInterface<ExitCase> {
 protected:
  void SetUp() override {
    RecordedStartupTest::SetUp();
    gReachedAfterExit = 0;
  }
};

TEST_P(ExitDriverTest, ImageReturnsTheRoutinesStatus) {
  const ExitCase& c = GetParam();
  gEntryRoutine = [&]() -> EFI_STATUS {
    if (c.viaExitDriver) {
      exitFromDepth(3, c.status);
      ++gReachedAfterExit;
      // No case uses this status, so a return from ExitDriver would also show as a wrong load
      // result.
      return EFI_LOAD_ERROR;
    }
    return c.status;
  };

  EXPECT_EQ(load(), c.status);

  EXPECT_EQ(gReachedAfterExit, 0);
  uint64_t freed = core().smramFrees().size();
  // The replaced routine allocates nothing, so the constructor's range copy is the one block that
  // can be freed or left.
  EXPECT_EQ(freed, c.destructorRuns ? 1u : 0u);
  if (c.destructorRuns) {
    EXPECT_EQ(core().smramFrees()[0].size, kRangeCopySize);
    EXPECT_TRUE(core().liveSmramPool().empty());
  } else {
    EXPECT_EQ(core().liveSmramPool().size(), 1u);  // the range copy stays
  }
  EXPECT_TRUE(reports().empty());
  EXPECT_TRUE(core().violations().empty());
}

constexpr EFI_STATUS kWarning = EFI_WARN_STALE_DATA;

INSTANTIATE_TEST_SUITE_P(Cases, ExitDriverTest,
                         ::testing::Values(ExitCase{"ReturnsSuccess", EFI_SUCCESS, false, false},
                                           ExitCase{"ReturnsWarning", kWarning, false, false},
                                           ExitCase{"ReturnsNotFound", EFI_NOT_FOUND, false, true},
                                           ExitCase{"ExitsWithSuccess", EFI_SUCCESS, true, false},
                                           ExitCase{"ExitsWithWarning", kWarning, true, false},
                                           ExitCase{"ExitsWithError", EFI_DEVICE_ERROR, true, true}),
                         testing_support::CaseName());

// With more than one exit, an error never replaces a stored success; anything replaces a
// stored error.
TEST(ExitDriverRuleTest, ErrorNeverReplacesAStoredSuccess) {
  struct Case {
    EFI_STATUS stored, passed, kept;
  } cases[] = {
      {EFI_SUCCESS, EFI_NOT_FOUND, EFI_SUCCESS},
      {kWarning, EFI_NOT_FOUND, kWarning},
      {EFI_SUCCESS, kWarning, kWarning},
      {kWarning, EFI_SUCCESS, EFI_SUCCESS},
      {EFI_LOAD_ERROR, EFI_NOT_FOUND, EFI_NOT_FOUND},
      {EFI_LOAD_ERROR, EFI_SUCCESS, EFI_SUCCESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.stored << " then " << c.passed);
    mEntryStatus = c.stored;
    if (SetJump(&mExitJumpBuffer) == 0) {
      ExitDriver(c.passed);
    }
    EXPECT_EQ(mEntryStatus, c.kept);
  }
  mEntryStatus = 0;
}

}  // namespace
}  // namespace startup_test
