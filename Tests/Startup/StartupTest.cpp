// The entry point's sequence with the image's settings: constructors, entry routine,
// destructor on error, and what the load does without the platform pieces it needs.
#include "CaseNames.h"
#include "StartupFixture.h"

namespace startup_test {
namespace {

using testing_support::PrintTo;

using sim::Service;

TEST_F(RecordedStartupTest, ConstructorsLeaveTheTablesRangesAndHobList) {
  ASSERT_EQ(load(), EFI_SUCCESS);

  EXPECT_EQ(gImageHandle, smm().imageHandle());
  EXPECT_EQ(gST, smm().systemTable());
  EXPECT_EQ(reinterpret_cast<uint64_t>(gBS), core().bootServices());
  EXPECT_EQ(reinterpret_cast<uint64_t>(gSmst), core().smst());
  EXPECT_EQ(reinterpret_cast<uint64_t>(gRT), core().runtimeServices());
  EXPECT_EQ(reinterpret_cast<uint64_t>(mHobList), core().hobList());

  // The range copy is the one descriptor SMM Access2 reports, in SMRAM pool, and stays.
  const auto& layout = core().layout();
  ASSERT_NE(mSmramRanges, nullptr);
  EXPECT_EQ(mSmramRangeCount, 1u);
  EXPECT_EQ(mSmramRanges[0].PhysicalStart, layout.smramBase);
  EXPECT_EQ(mSmramRanges[0].CpuStart, layout.smramBase);
  EXPECT_EQ(mSmramRanges[0].PhysicalSize, layout.smramSize);
  EXPECT_TRUE(smm().inSmram(reinterpret_cast<uint64_t>(mSmramRanges)));
  auto live = core().liveSmramPool();
  EXPECT_TRUE(std::any_of(live.begin(), live.end(), [](const sim::PoolBlock& b) {
    return b.address == reinterpret_cast<uint64_t>(mSmramRanges) && b.size == kRangeCopySize;
  }));
  EXPECT_TRUE(core().smramFrees().empty());

  // Both locates ask for their protocol with no registration key, and the first
  // GetCapabilities asks with a zero size.
  const auto& calls = core().calls();
  auto guidAt = [&](uint64_t address) {
    uefi::Guid guid;
    smm().memory().read(address, guid.bytes.data(), 16);
    return guid;
  };
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(guidAt(calls[0].args[0]), uefi::guids::smmBase2());
  EXPECT_EQ(calls[0].args[1], 0u);
  EXPECT_EQ(calls[1].args[0], core().smmBase2());
  EXPECT_EQ(guidAt(calls[2].args[0]), uefi::guids::smmAccess2());
  EXPECT_EQ(calls[2].args[1], 0u);
  EXPECT_EQ(calls[3].args[0], core().smmAccess2());
}

TEST_F(RecordedStartupTest, AnySystemTableRevisionIsAcceptedWithoutARevisionSetting) {
  for (uint32_t revision : {0u, 1u, (2u << 16) | 70}) {
    SCOPED_TRACE(revision);
    testing_support::resetModuleGlobals();
    sim::SmmCoreConfig config = typicalConfig();
    config.systemTableRevision = revision;
    EXPECT_EQ(load(std::move(config)), EFI_SUCCESS);
    EXPECT_EQ(core().handles().size(), 2u);
  }
}

TEST_F(RecordedStartupTest, WithoutUnloadRoutinesTheLoadedImageIsLeftAlone) {
  constexpr uint64_t kFirmwareUnload = 0x1234'5678'9ABC'DEF0;
  sim::SmmCoreConfig config = typicalConfig();
  config.loadedImageUnload = kFirmwareUnload;
  ASSERT_EQ(load(std::move(config)), EFI_SUCCESS);
  EXPECT_EQ(core().callCount(Service::HandleProtocol), 0u);
  EXPECT_EQ(reinterpret_cast<uint64_t>(smm().loadedImage()->Unload), kFirmwareUnload);
}

// The table constructors check each global right after storing it, each with its own
// text; a missing table leaves the global null instead of reading through null.
TEST_F(RecordedStartupTest, TableConstructorsNameEachMissingTable) {
  EFI_SYSTEM_TABLE noServices{};
  const struct {
    const char* name;
    EFI_HANDLE image;
    EFI_SYSTEM_TABLE* table;
    std::vector<std::string> reports;
  } cases[] = {
      {"nothing given",
       nullptr,
       nullptr,
       {"gImageHandle != ((void *) 0)", "gST != ((void *) 0)", "gBS != ((void *) 0)", "gRT != ((void *) 0)"}},
      {"table without services", &noServices, &noServices, {"gBS != ((void *) 0)", "gRT != ((void *) 0)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::resetModuleGlobals();
    testing_support::debugRecords().clear();
    EXPECT_EQ(UefiBootServicesTableLibConstructor(c.image, c.table), EFI_SUCCESS);
    EXPECT_EQ(UefiRuntimeServicesTableLibConstructor(c.image, c.table), EFI_SUCCESS);
    EXPECT_EQ(reports(), c.reports);
    EXPECT_EQ(gImageHandle, c.image);
    EXPECT_EQ(gST, c.table);
    EXPECT_EQ(gBS, nullptr);
    EXPECT_EQ(gRT, nullptr);
  }
}

// A constructor that cannot get what it needs reports it and goes on; the load then ends
// in an error without calling through a null pointer or handing GetCapabilities a null
// buffer (the model refuses and records both), and nothing is left in the pool.
struct ConstructorFailure {
  const char* name;
  std::function<void(sim::SmmCoreConfig&)> configure;
  EFI_STATUS status;
  std::vector<std::string> reports;
  unsigned getCapabilitiesCalls;
};

const std::string kEfiErrorMessage = "\nASSERT_EFI_ERROR (Status = %r)\n";
const std::string kEfiError = "!EFI_ERROR (Status)";
const std::string kNoSmst = "gSmst != ((void *) 0)";
const std::string kNoRanges = "mSmramRanges != ((void *) 0)";
const std::string kNotTooSmall = "Status == ((RETURN_STATUS)(0x8000000000000000ULL | (5)))";

std::vector<ConstructorFailure> constructorFailures() {
  auto fault = [](Service service, unsigned call, EFI_STATUS status) {
    return [=](sim::SmmCoreConfig& c) { c.faults.push_back({service, call, status}); };
  };
  // The same failure, but the call still wrote its out-parameter: a stale non-null pointer.
  auto stale = [](Service service, unsigned call, EFI_STATUS status) {
    return [=](sim::SmmCoreConfig& c) { c.faults.push_back({service, call, status, true}); };
  };
  const std::vector<std::string> noBase2{kEfiErrorMessage, kEfiError, "InternalSmmBase2 != ((void *) 0)", kNoSmst,
                                         kNoRanges};
  const std::vector<std::string> noHobList{kEfiErrorMessage, kEfiError, "mHobList != ((void *) 0)",
                                           "GuidHob != ((void *) 0)"};
  return {
      {"SmmBase2Absent", [](sim::SmmCoreConfig& c) { c.smmBase2Present = false; }, EFI_OUT_OF_RESOURCES, noBase2, 1},
      {"SmmBase2LocateFails", fault(Service::LocateProtocol, 1, EFI_DEVICE_ERROR), EFI_OUT_OF_RESOURCES, noBase2, 1},
      {"GetSmstLocationFails",
       fault(Service::SmmBase2GetSmstLocation, 1, EFI_UNSUPPORTED),
       EFI_OUT_OF_RESOURCES,
       {kNoSmst, kNoRanges},
       1},
      {"SmmBase2LocateFailsLeavingAStalePointer", stale(Service::LocateProtocol, 1, EFI_NOT_FOUND),
       EFI_OUT_OF_RESOURCES, noBase2, 1},
      {"GetSmstLocationFailsLeavingAStalePointer",
       stale(Service::SmmBase2GetSmstLocation, 1, EFI_INVALID_PARAMETER),
       EFI_OUT_OF_RESOURCES,
       {kNoSmst, kNoRanges},
       1},
      {"SmmAccess2LocateFailsLeavingAStalePointer",
       stale(Service::LocateProtocol, 2, EFI_NOT_FOUND),
       EFI_OUT_OF_RESOURCES,
       {kEfiErrorMessage, kEfiError},
       0},
      {"RangeCopyNotAllocatedLeavingAStalePointer",
       stale(Service::SmmAllocatePool, 1, EFI_OUT_OF_RESOURCES),
       EFI_OUT_OF_RESOURCES,
       {kNoRanges},
       1},
      // Nothing reaches the boot services: each library that needs them says so.
      {"BootServicesNull",
       [](sim::SmmCoreConfig& c) { c.bootServicesInSystemTable = false; },
       EFI_OUT_OF_RESOURCES,
       {"gBS != ((void *) 0)", kEfiErrorMessage, kEfiError, "InternalSmmBase2 != ((void *) 0)", kNoSmst,
        kEfiErrorMessage, kEfiError},
       0},
      {"SmmAccess2Absent",
       [](sim::SmmCoreConfig& c) { c.smmAccess2Present = false; },
       EFI_OUT_OF_RESOURCES,
       {kEfiErrorMessage, kEfiError},
       0},
      {"SizeQueryAnswersSuccess",
       fault(Service::SmmAccess2GetCapabilities, 1, EFI_SUCCESS),
       EFI_OUT_OF_RESOURCES,
       {kNotTooSmall},
       1},
      {"SizeQueryFails",
       fault(Service::SmmAccess2GetCapabilities, 1, EFI_DEVICE_ERROR),
       EFI_OUT_OF_RESOURCES,
       {kNotTooSmall},
       1},
      // "Too small" for no range at all: nothing to allocate, nothing to fill.
      {"SizeQueryAnswersTooSmallWithSizeZero",
       fault(Service::SmmAccess2GetCapabilities, 1, EFI_BUFFER_TOO_SMALL),
       EFI_OUT_OF_RESOURCES,
       {},
       1},
      {"RangeCopyNotAllocated",
       fault(Service::SmmAllocatePool, 1, EFI_OUT_OF_RESOURCES),
       EFI_OUT_OF_RESOURCES,
       {kNoRanges},
       1},
      {"RangeFillFails",
       fault(Service::SmmAccess2GetCapabilities, 2, EFI_DEVICE_ERROR),
       EFI_OUT_OF_RESOURCES,
       {kEfiErrorMessage, kEfiError},
       2},
      // Answered success without filling the copy: a map that does not hold the copy itself.
      {"RangeFillAnswersWithoutFilling",
       fault(Service::SmmAccess2GetCapabilities, 2, EFI_SUCCESS),
       EFI_OUT_OF_RESOURCES,
       {},
       2},
      {"HobListNotInConfigurationTable", [](sim::SmmCoreConfig& c) { c.hobListInConfigurationTable = false; },
       EFI_NOT_FOUND, noHobList, 2},
      {"HobListAbsentAmongOtherTables",
       [](sim::SmmCoreConfig& c) {
         c.hobListInConfigurationTable = false;
         c.otherConfigurationTables = {{*uefi::Guid::parse("8868E871-E4F1-11D3-BC22-0080C73C8881"), 0x1000}};
       },
       EFI_NOT_FOUND, noHobList, 2},
  };
}

class ConstructorFailureTest : public RecordedStartupTest, public ::testing::WithParamInterface<ConstructorFailure> {};

TEST_P(ConstructorFailureTest, LoadEndsInAnErrorWithNoNullCall) {
  const ConstructorFailure& c = GetParam();
  sim::SmmCoreConfig config = typicalConfig();
  c.configure(config);

  EXPECT_EQ(load(std::move(config)), c.status);

  EXPECT_EQ(reports(), c.reports);
  EXPECT_TRUE(core().violations().empty()) << core().violations().front();
  EXPECT_EQ(core().callCount(Service::Unexpected), 0u);
  EXPECT_EQ(core().callCount(Service::StaleInterface), 0u);
  EXPECT_EQ(core().callCount(Service::SmmAccess2GetCapabilities), c.getCapabilitiesCalls);
  EXPECT_TRUE(core().handles().empty());
  EXPECT_TRUE(core().liveSmramPool().empty());
  EXPECT_EQ(core().callCount(Service::BootFreePool), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConstructorFailureTest, ::testing::ValuesIn(constructorFailures()),
                         testing_support::CaseName());

// The first of several matching configuration-table entries is the HOB list.
TEST_F(RecordedStartupTest, HobListIsTheFirstMatchingConfigurationEntry) {
  sim::SmmCoreConfig config = typicalConfig();
  config.otherConfigurationTables = {{*uefi::Guid::parse("8868E871-E4F1-11D3-BC22-0080C73C8881"), 0x1000}};
  ASSERT_EQ(load(std::move(config)), EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<uint64_t>(mHobList), core().hobList());
  EXPECT_EQ(gST->NumberOfTableEntries, 2u);
}

}  // namespace
}  // namespace startup_test
