// Built with one unload routine: the entry point hooks the image's Unload, and unloading
// runs the destructor.
#include "StartupFixture.h"

namespace startup_test {
namespace {

using sim::Service;

class UnloadTest : public RecordedStartupTest {};

TEST_F(UnloadTest, EntryPointInstallsTheHandlerThatRunsTheDestructor) {
  sim::SmmCoreConfig config = typicalConfig();
  // The preset value makes a replaced handler visible: here it must give way to
  // _DriverUnloadHandler, while in the failure test below it must survive as 0x1111.
  config.loadedImageUnload = 0x1111;
  ASSERT_EQ(load(std::move(config)), EFI_SUCCESS);

  ASSERT_EQ(core().callCount(Service::HandleProtocol), 1u);
  // The count asserted above guarantees a match, so the iterator dereferenced here is not end().
  const auto* call = &*std::find_if(core().calls().begin(), core().calls().end(),
                                    [](const sim::ServiceCall& c) { return c.service == Service::HandleProtocol; });
  EXPECT_EQ(call->args[0], core().imageHandle());
  uefi::Guid guid;
  smm().memory().read(call->args[1], guid.bytes.data(), 16);
  EXPECT_EQ(guid, uefi::guids::loadedImage());
  EXPECT_EQ(smm().loadedImage()->Unload, &_DriverUnloadHandler);
  EXPECT_TRUE(core().smramFrees().empty());

  // Saved before the unload, so the check on the freed address does not depend on what unloading
  // does to the global.
  uint64_t ranges = reinterpret_cast<uint64_t>(mSmramRanges);
  EXPECT_EQ(smm().loadedImage()->Unload(smm().imageHandle()), EFI_SUCCESS);

  // Fatal on purpose, because the next check indexes element 0.
  ASSERT_EQ(core().smramFrees().size(), 1u);
  EXPECT_EQ(core().smramFrees()[0].address, ranges);
  EXPECT_EQ(core().handles().size(), 2u);  // the published copies stay
  EXPECT_EQ(core().liveSmramPool().size(), 3u);
  EXPECT_TRUE(reports().empty());
}

TEST_F(UnloadTest, FailedOpenOfTheLoadedImageIsReportedAndLeavesUnload) {
  sim::SmmCoreConfig config = typicalConfig();
  config.loadedImageUnload = 0x1111;
  config.faults = {{Service::HandleProtocol, 1, EFI_UNSUPPORTED}};
  // The load still succeeds: the failed HandleProtocol call shows up only as a message followed by
  // an assertion, and both handles are published as usual.
  EXPECT_EQ(load(std::move(config)), EFI_SUCCESS);
  EXPECT_EQ(reports(), (std::vector<std::string>{"\nASSERT_EFI_ERROR (Status = %r)\n", "!EFI_ERROR (Status)"}));
  EXPECT_EQ(reinterpret_cast<uint64_t>(smm().loadedImage()->Unload), 0x1111u);
  EXPECT_EQ(core().handles().size(), 2u);
}

}  // namespace
}  // namespace startup_test
