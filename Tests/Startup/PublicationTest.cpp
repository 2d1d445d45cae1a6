// The three data blocks: from the HOB list into SMRAM pool and the SMM protocol database.
#include <algorithm>
#include <functional>

#include "CaseNames.h"
#include "StartupFixture.h"

namespace startup_test {
namespace {

using testing_support::PrintTo;

using uefi::guids::dataBlock1Hob;
using uefi::guids::dataBlock2Hob;
using uefi::guids::dataBlock3Hob;

// These are the spellings installed() gets from uefi::guidName, so the expected lists compare as
// text.
const std::string kBlock1 = "gDataBlock1ProtocolGuid";
const std::string kBlock2 = "gDataBlock2ProtocolGuid";
const std::string kBlock3 = "gDataBlock3ProtocolGuid";
const std::string kGuidHobAssert = "GuidHob != ((void *) 0)";

class PublicationTest : public RecordedStartupTest {
 protected:
  // The interface of an installed protocol, by handle and position.
  uint64_t interfaceOf(size_t handle, size_t protocol) {
    return core().handles().at(handle).protocols.at(protocol).interface;
  }
};

TEST_F(PublicationTest, TypicalLoadPublishesThreeCopiesOnTwoHandles) {
  Blocks blocks;
  std::vector<uint8_t> longerOne = blockData(kBlock1Size + 40, 0x10);
  std::vector<uint8_t> secondOne = blockData(kBlock1Size, 0x55);
  sim::SmmCoreConfig config;
  // Before the real HOBs: an unused record of the header alone, a HOB of another type whose
  // bytes 8..23 are block 1's GUID, and an unrelated GUID HOB. After block 1: a second HOB
  // with block 1's GUID, to be ignored.
  const uefi::Guid block1Hob = dataBlock1Hob();
  std::vector<uint8_t> decoyBody(block1Hob.bytes.begin(), block1Hob.bytes.end());
  std::vector<uint8_t> decoyData = blockData(kBlock1Size, 0xEE);
  decoyBody.insert(decoyBody.end(), decoyData.begin(), decoyData.end());
  config.hobList = sim::HobBuilder()
                       .raw(0xFFFE, 8)
                       .raw(0x0002, static_cast<uint16_t>(8 + decoyBody.size()), decoyBody)
                       .guid(*uefi::Guid::parse("11111111-2222-3333-4444-555555555555"), blockData(64, 0x33))
                       .guid(dataBlock1Hob(), longerOne)
                       .guid(dataBlock1Hob(), secondOne)
                       .guid(dataBlock2Hob(), blocks.two)
                       .guid(dataBlock3Hob(), blocks.three)
                       .end()
                       .bytes();

  EXPECT_EQ(load(std::move(config)), EFI_SUCCESS);

  using Names = std::vector<std::vector<std::string>>;
  EXPECT_EQ(installed(), (Names{{kBlock1, kBlock2}, {kBlock3}}));
  ASSERT_EQ(core().handles().size(), 2u);
  EXPECT_NE(core().handles()[0].handle, core().handles()[1].handle);
  EXPECT_EQ(bytesAt(interfaceOf(0, 0), kBlock1Size), prefix(longerOne, kBlock1Size));
  EXPECT_EQ(bytesAt(interfaceOf(0, 1), kBlock2Size), blocks.two);
  EXPECT_EQ(bytesAt(interfaceOf(1, 0), kBlock3Size), blocks.three);

  // Each interface is a pool block of exactly its block's size; with the range copy that
  // is all the module keeps.
  std::vector<uint64_t> sizes;
  for (const auto& block : core().liveSmramPool()) {
    EXPECT_EQ(block.poolType, sim::efi::kRuntimeServicesData);
    sizes.push_back(block.size);
  }
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<uint64_t>{kBlock2Size, kBlock3Size, kRangeCopySize, kBlock1Size}));
  for (auto [handle, protocol] : {std::pair{0, 0}, {0, 1}, {1, 0}}) {
    uint64_t interface = interfaceOf(handle, protocol);
    auto live = core().liveSmramPool();
    EXPECT_TRUE(std::any_of(live.begin(), live.end(), [&](const sim::PoolBlock& b) { return b.address == interface; }));
  }
  EXPECT_TRUE(core().smramFrees().empty());
  EXPECT_TRUE(core().violations().empty());
  EXPECT_TRUE(reports().empty());
}

// Each block is looked up, allocated, copied and installed before the next is looked up,
// after the constructors' own calls.
TEST_F(PublicationTest, ServiceCallsFollowTheStartUpOrder) {
  using S = sim::Service;
  ASSERT_EQ(load(), EFI_SUCCESS);
  // Entries 0 to 5 belong to the constructors: the two GetCapabilities calls are the size query
  // and the fill, with the range copy allocated between them. Entries 6 to 11 are three pairs of
  // allocate and install. HOB lookups call no service and so leave no entry.
  EXPECT_EQ(serviceOrder(),
            (std::vector<S>{S::LocateProtocol, S::SmmBase2GetSmstLocation, S::LocateProtocol,
                            S::SmmAccess2GetCapabilities, S::SmmAllocatePool, S::SmmAccess2GetCapabilities,
                            S::SmmAllocatePool, S::SmmInstallProtocolInterface, S::SmmAllocatePool,
                            S::SmmInstallProtocolInterface, S::SmmAllocatePool, S::SmmInstallProtocolInterface}));
  const auto& calls = core().calls();
  // Even indexes from 6 are the allocations, whose second argument is the size; the odd ones after
  // them are the installs, whose third argument is the interface type, 0 for a native interface.
  // An added constructor call would shift all these indexes.
  EXPECT_EQ(calls[6].args[1], kBlock1Size);
  EXPECT_EQ(calls[8].args[1], kBlock2Size);
  EXPECT_EQ(calls[10].args[1], kBlock3Size);
  for (size_t i : {7u, 9u, 11u}) EXPECT_EQ(calls[i].args[2], 0u) << "interface type of call " << i;
}

struct FailureCase {
  const char* name;
  std::vector<uint8_t> hobList;
  // Each fault names a service, which call to it fails, counted from 1, and the status that call
  // returns.
  std::vector<sim::Fault> faults;
  EFI_STATUS status;
  std::vector<std::vector<std::string>> installed;
  // The range copy is not listed, since the destructor has freed it by the time of the check. The
  // cases list sizes in publication order, so the comparison relies on later copies lying at
  // higher addresses.
  std::vector<uint64_t> liveCopies;  // sizes of the copies left in SMRAM pool, address order
  std::vector<std::string> reports;  // message formats and assertion texts
};

std::vector<FailureCase> failureCases() {
  Blocks b;
  auto one = [&](sim::HobBuilder& h) -> sim::HobBuilder& { return h.guid(dataBlock1Hob(), b.one); };
  auto two = [&](sim::HobBuilder& h) -> sim::HobBuilder& { return h.guid(dataBlock2Hob(), b.two); };
  auto three = [&](sim::HobBuilder& h) -> sim::HobBuilder& { return h.guid(dataBlock3Hob(), b.three); };
  auto list = [](std::initializer_list<std::function<sim::HobBuilder&(sim::HobBuilder&)>> parts) {
    sim::HobBuilder hobs;
    for (const auto& part : parts) part(hobs);
    return hobs.end().bytes();
  };
  auto shortHob = [](const uefi::Guid& guid, size_t size) {
    return [guid, size](sim::HobBuilder& h) -> sim::HobBuilder& { return exactGuidHob(h, guid, blockData(size, 1)); };
  };
  auto malformed = [](uint16_t length) {
    return [length](sim::HobBuilder& h) -> sim::HobBuilder& { return h.raw(0x0003, length); };
  };
  auto otherType = [&](sim::HobBuilder& h) -> sim::HobBuilder& {
    const uefi::Guid guid = dataBlock1Hob();
    std::vector<uint8_t> body(guid.bytes.begin(), guid.bytes.end());
    body.insert(body.end(), b.one.begin(), b.one.end());
    return h.raw(0x0002, static_cast<uint16_t>(8 + body.size()), body);
  };
  const std::vector<std::string> missing{kGuidHobAssert};
  const std::vector<std::string> installFailed{"\nASSERT_EFI_ERROR (Status = %r)\n", "!EFI_ERROR (Status)"};
  using sim::Service;
  return {
      {"Block1Missing", list({two, three}), {}, EFI_NOT_FOUND, {}, {}, missing},
      {"Block2Missing", list({one, three}), {}, EFI_NOT_FOUND, {{kBlock1}}, {kBlock1Size}, missing},
      {"Block3Missing", list({one, two}), {}, EFI_NOT_FOUND, {{kBlock1, kBlock2}}, {kBlock1Size, kBlock2Size}, missing},
      {"EmptyList", list({}), {}, EFI_NOT_FOUND, {}, {}, missing},
      {"Block1OfAnotherType", list({otherType, two, three}), {}, EFI_NOT_FOUND, {}, {}, missing},
      {"Block1OneByteShort",
       list({shortHob(dataBlock1Hob(), kBlock1Size - 1), two, three}),
       {},
       EFI_NOT_FOUND,
       {},
       {},
       missing},
      {"Block2OneByteShort",
       list({one, shortHob(dataBlock2Hob(), kBlock2Size - 1), three}),
       {},
       EFI_NOT_FOUND,
       {{kBlock1}},
       {kBlock1Size},
       missing},
      {"Block3OneByteShort",
       list({one, two, shortHob(dataBlock3Hob(), kBlock3Size - 1)}),
       {},
       EFI_NOT_FOUND,
       {{kBlock1, kBlock2}},
       {kBlock1Size, kBlock2Size},
       missing},
      {"Block1HeaderOnly", list({shortHob(dataBlock1Hob(), 0), two, three}), {}, EFI_NOT_FOUND, {}, {}, missing},
      {"Block1HeaderOnlyAheadOfAFullOne",
       list({shortHob(dataBlock1Hob(), 0), one, two, three}),
       {},
       EFI_NOT_FOUND,
       {},
       {},
       missing},
      {"ZeroLengthHobEndsTheWalk", list({malformed(0), one, two, three}), {}, EFI_NOT_FOUND, {}, {}, missing},
      {"SevenByteHobEndsTheWalk", list({malformed(7), one, two, three}), {}, EFI_NOT_FOUND, {}, {}, missing},
      {"ZeroLengthHobAfterBlock1",
       list({one, malformed(0), two, three}),
       {},
       EFI_NOT_FOUND,
       {{kBlock1}},
       {kBlock1Size},
       missing},
      // SmmAllocatePool call 1 is the constructor's range copy; 2, 3, 4 the block copies.
      {"Block1CopyRefused",
       typicalHobList(),
       {{Service::SmmAllocatePool, 2, EFI_OUT_OF_RESOURCES}},
       EFI_OUT_OF_RESOURCES,
       {},
       {},
       {}},
      {"Block2CopyRefused",
       typicalHobList(),
       {{Service::SmmAllocatePool, 3, EFI_OUT_OF_RESOURCES}},
       EFI_OUT_OF_RESOURCES,
       {{kBlock1}},
       {kBlock1Size},
       {}},
      {"Block3CopyRefused",
       typicalHobList(),
       {{Service::SmmAllocatePool, 4, EFI_OUT_OF_RESOURCES}},
       EFI_OUT_OF_RESOURCES,
       {{kBlock1, kBlock2}},
       {kBlock1Size, kBlock2Size},
       {}},
      {"Block1InstallFails",
       typicalHobList(),
       {{Service::SmmInstallProtocolInterface, 1, EFI_OUT_OF_RESOURCES}},
       EFI_OUT_OF_RESOURCES,
       {},
       {kBlock1Size},
       installFailed},
      {"Block2InstallFails",
       typicalHobList(),
       {{Service::SmmInstallProtocolInterface, 2, EFI_DEVICE_ERROR}},
       EFI_DEVICE_ERROR,
       {{kBlock1}},
       {kBlock1Size, kBlock2Size},
       installFailed},
      {"Block3InstallFails",
       typicalHobList(),
       {{Service::SmmInstallProtocolInterface, 3, EFI_INVALID_PARAMETER}},
       EFI_INVALID_PARAMETER,
       {{kBlock1, kBlock2}},
       {kBlock1Size, kBlock2Size, kBlock3Size},
       installFailed},
  };
}

// A fixture of its own, so that the plain PublicationTest cases need no parameter.
class PublicationFailureTest : public PublicationTest, public ::testing::WithParamInterface<FailureCase> {};

// Nothing already published is undone, the failing block's copy stays, and only the
// constructor's range copy goes back to the pool (through SmmFreePool).
TEST_P(PublicationFailureTest, EndsTheLoadKeepingWhatWasPublished) {
  const FailureCase& c = GetParam();
  sim::SmmCoreConfig config;
  config.hobList = c.hobList;
  config.faults = c.faults;

  EXPECT_EQ(load(std::move(config)), c.status);

  EXPECT_EQ(installed(), c.installed);
  EXPECT_EQ(liveSizes(), c.liveCopies);
  // This has to be an ASSERT, because the next line reads element 0.
  ASSERT_EQ(core().smramFrees().size(), 1u);
  EXPECT_EQ(core().smramFrees()[0].size, kRangeCopySize);
  EXPECT_EQ(core().callCount(sim::Service::SmmFreePool), 1u);
  EXPECT_EQ(reports(), c.reports);
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(core().violations().empty()) << core().violations().front();
  // Cases that install nothing have no handles and pass this loop without a check; installed() has
  // already compared the exact set.
  for (const auto& handle : core().handles()) {
    for (const auto& protocol : handle.protocols) EXPECT_TRUE(smm().inSmram(protocol.interface));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PublicationFailureTest, ::testing::ValuesIn(failureCases()),
                         testing_support::CaseName());

// The missing-HOB report points at the module's own check.
TEST_F(PublicationTest, MissingHobIsReportedFromThePublicationSource) {
  sim::SmmCoreConfig config;
  config.hobList = sim::HobBuilder().end().bytes();
  ASSERT_EQ(load(std::move(config)), EFI_NOT_FOUND);
  // The first failed lookup ends the routine, so blocks 2 and 3 add no records of their own.
  ASSERT_EQ(testing_support::debugRecords().size(), 1u);
  const auto& record = testing_support::debugRecords()[0];
  EXPECT_TRUE(record.isAssert);
  EXPECT_EQ(record.file, "Universal/Smm/Orvalisk/Orvalisk.cpp");
  // Only a nonzero line is required, so edits that move the check within its source do not break
  // this test.
  EXPECT_GT(record.line, 0u);
}

}  // namespace
}  // namespace startup_test
