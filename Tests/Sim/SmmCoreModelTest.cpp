// The SMM core model refuses what firmware refuses, checks every free and fails on cue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include "HostSmm.h"
#include "sim/smm/HobBuilder.h"
#include "uefi/KnownGuids.h"

#pragma push_macro("NULL")
#include <Guid/HobList.h>
#include <Protocol/SmmAccess2.h>
#include <Protocol/SmmBase2.h>
#pragma pop_macro("NULL")

namespace {

using sim::Service;
namespace efi = sim::efi;

// Service arguments travel as uint64_t, so a pointer to a test's local is passed as its host
// address, and the model writes results straight into that local.
template <class T>
uint64_t addr(T* pointer) {
  return reinterpret_cast<uint64_t>(pointer);
}

// The UEFI number for boot services data, a memory type the SMRAM pool refuses in the test below.
constexpr uint64_t kBootServicesData = 4;

// The host sits in an optional so that one test can tear it down and build another with a
// different configuration; SetUp gives each test a default one first.
class SmmCoreModelTest : public ::testing::Test {
 protected:
  void SetUp() override { make({}); }
  // Replaces the whole host. A reference taken from core() earlier dangles afterwards, so tests
  // that pass their own configuration call make first and take the reference next. Call counts,
  // logs and pools start again from nothing.
  void make(sim::SmmCoreConfig config) {
    host_.reset();
    host_.emplace(std::move(config));
  }
  sim::SmmCore& core() { return host_->core(); }

  std::optional<testing_support::HostSmm> host_;
  uefi::Guid protocolA_ = uefi::guids::dataBlock1Protocol();
  uefi::Guid protocolB_ = uefi::guids::dataBlock2Protocol();
};

// A copy of the core (a path of its own) is a core of its own: what its services write into
// a pool block counts as written in its pool, not the original's, and it serves on once the
// original is gone.
TEST_F(SmmCoreModelTest, ACopyMarksItsOwnPool) {
  auto original = std::make_unique<sim::SmmCore>(core());
  uint64_t block = 0;
  ASSERT_EQ(original->call(Service::SmmAllocatePool, {efi::kRuntimeServicesData, 16, addr(&block)}), efi::kSuccess);
  auto copy = std::make_unique<sim::SmmCore>(*original);
  original.reset();
  // The second block's address is written by the service into the first block.
  ASSERT_EQ(copy->call(Service::SmmAllocatePool, {efi::kRuntimeServicesData, 16, block}), efi::kSuccess);
  EXPECT_TRUE(copy->smramPool().written(block, 8));
  EXPECT_FALSE(copy->smramPool().written(block + 8, 8));
}

TEST_F(SmmCoreModelTest, ProtocolDatabaseRefusesWhatFirmwareRefuses) {
  uint64_t handle = 0;
  ASSERT_EQ(core().call(Service::SmmInstallProtocolInterface, {addr(&handle), addr(&protocolA_), 0, 0x1000}),
            efi::kSuccess);
  ASSERT_NE(handle, 0u);
  uint64_t first = handle;

  uint64_t neverCreated = 0x1234;
  uint64_t zero = 0;
  struct Refusal {
    const char* name;
    uint64_t handleOut, guid, type;
  } refusals[] = {
      {"null handle pointer", 0, addr(&protocolB_), 0},
      {"null GUID", addr(&handle), 0, 0},
      {"handle never created", addr(&neverCreated), addr(&protocolB_), 0},
      {"same protocol twice", addr(&handle), addr(&protocolA_), 0},
      {"non-native interface type", addr(&zero), addr(&protocolB_), 1},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    size_t violations = core().violations().size();
    EXPECT_EQ(core().call(Service::SmmInstallProtocolInterface, {r.handleOut, r.guid, r.type, 0x2000}),
              efi::kInvalidParameter);
    EXPECT_EQ(core().violations().size(), violations + 1);
  }
  EXPECT_EQ(handle, first);
  EXPECT_EQ(zero, 0u);  // a refused call creates no handle

  // A second protocol joins the handle; a null handle variable makes a new one.
  EXPECT_EQ(core().call(Service::SmmInstallProtocolInterface, {addr(&handle), addr(&protocolB_), 0, 0x3000}),
            efi::kSuccess);
  EXPECT_EQ(handle, first);
  EXPECT_EQ(core().call(Service::SmmInstallProtocolInterface, {addr(&zero), addr(&protocolA_), 0, 0x4000}),
            efi::kSuccess);
  EXPECT_NE(zero, first);
  auto handles = core().handles();
  ASSERT_EQ(handles.size(), 2u);
  ASSERT_EQ(handles[0].protocols.size(), 2u);
  EXPECT_EQ(handles[0].protocols[1].interface, 0x3000u);
  EXPECT_EQ(handles[1].handle, zero);
}

TEST_F(SmmCoreModelTest, SmramPoolChecksEveryFree) {
  uint64_t a = 0, b = 0;
  ASSERT_EQ(core().call(Service::SmmAllocatePool, {efi::kRuntimeServicesData, 100, addr(&a)}), efi::kSuccess);
  ASSERT_EQ(core().call(Service::SmmAllocatePool, {efi::kRuntimeServicesCode, 1, addr(&b)}), efi::kSuccess);
  EXPECT_TRUE(host_->inSmram(a) && host_->inSmram(b));
  EXPECT_GE(b > a ? b - a : a - b, 100u);  // no overlap
  EXPECT_EQ(core().smramPoolInUse(), 101u);

  uint64_t c = 0;
  EXPECT_EQ(core().call(Service::SmmAllocatePool, {kBootServicesData, 8, addr(&c)}), efi::kInvalidParameter);
  EXPECT_EQ(core().call(Service::SmmAllocatePool, {efi::kRuntimeServicesData, 8, 0}), efi::kInvalidParameter);
  EXPECT_EQ(core().call(Service::SmmAllocatePool, {efi::kRuntimeServicesData, 1ull << 40, addr(&c)}),
            efi::kOutOfResources);
  EXPECT_EQ(c, 0u);

  EXPECT_EQ(core().call(Service::SmmFreePool, {a}), efi::kSuccess);
  EXPECT_EQ(core().call(Service::SmmFreePool, {a}), efi::kInvalidParameter);      // double free
  EXPECT_EQ(core().call(Service::SmmFreePool, {b + 8}), efi::kInvalidParameter);  // inside a block, not its start
  EXPECT_EQ(core().call(Service::SmmFreePool, {0}), efi::kInvalidParameter);
  EXPECT_EQ(core().violations().size(), 5u);
  EXPECT_NE(core().violations()[2].find("double free"), std::string::npos);
  ASSERT_EQ(core().liveSmramPool().size(), 1u);
  EXPECT_EQ(core().liveSmramPool()[0].address, b);
  ASSERT_EQ(core().smramFrees().size(), 1u);
  EXPECT_EQ(core().smramFrees()[0].size, 100u);
  EXPECT_EQ(core().smramPoolPeak(), 101u);

  // A boot-services free of an SMRAM buffer is refused too.
  EXPECT_EQ(core().call(Service::BootFreePool, {b}), efi::kInvalidParameter);

  // The boot-services pool: OEM pool types from 0x70000000 on, not the reserved ones below;
  // a buffer it handed out goes back once.
  uint64_t boot = 0;
  EXPECT_EQ(core().call(Service::BootAllocatePool, {0x6FFFFFFF, 16, addr(&boot)}), efi::kInvalidParameter);
  ASSERT_EQ(core().call(Service::BootAllocatePool, {0x70000000, 16, addr(&boot)}), efi::kSuccess);
  EXPECT_EQ(core().call(Service::BootFreePool, {boot}), efi::kSuccess);
  EXPECT_EQ(core().call(Service::BootFreePool, {boot}), efi::kInvalidParameter);
}

TEST_F(SmmCoreModelTest, GetCapabilitiesAnswersTheSizeThenTheDescriptor) {
  uint64_t self = core().smmAccess2();
  uint64_t size = 0;
  EXPECT_EQ(core().call(Service::SmmAccess2GetCapabilities, {self, addr(&size), 0}), efi::kBufferTooSmall);
  EXPECT_EQ(size, 32u);
  size = 31;
  uint64_t map[8] = {};
  EXPECT_EQ(core().call(Service::SmmAccess2GetCapabilities, {self, addr(&size), addr(map)}), efi::kBufferTooSmall);
  EXPECT_EQ(map[0], 0u);
  size = sizeof map;
  EXPECT_EQ(core().call(Service::SmmAccess2GetCapabilities, {self, addr(&size), addr(map)}), efi::kSuccess);
  EXPECT_EQ(size, 32u);
  const auto& layout = core().layout();
  EXPECT_EQ(map[0], layout.smramBase);
  EXPECT_EQ(map[1], layout.smramBase);
  EXPECT_EQ(map[2], layout.smramSize);
  EXPECT_EQ(map[3], efi::kSmramClosed | efi::kSmramCacheable);
  EXPECT_EQ(map[4], 0u);  // one descriptor only

  size = 32;
  EXPECT_EQ(core().call(Service::SmmAccess2GetCapabilities, {self, addr(&size), 0}), efi::kInvalidParameter);
  EXPECT_EQ(core().call(Service::SmmAccess2GetCapabilities, {self, 0, addr(map)}), efi::kInvalidParameter);
  EXPECT_EQ(core().call(Service::SmmAccess2GetCapabilities, {self + 8, addr(&size), addr(map)}),
            efi::kInvalidParameter);
}

TEST_F(SmmCoreModelTest, FaultHitsOnlyTheChosenCallAndDoesNothingElse) {
  sim::SmmCoreConfig config;
  // A fault names the service, the number of the call it hits, counted from 1, and the status to
  // answer.
  config.faults = {{Service::SmmAllocatePool, 2, efi::kDeviceError}};
  make(config);
  // The local has the name of the fixture's method, so the method needs this-> here. It is taken
  // after make, which destroyed the earlier core.
  sim::SmmCore& core = this->core();

  uint64_t buffers[3] = {0, 0, 0};
  EXPECT_EQ(core.call(Service::SmmAllocatePool, {efi::kRuntimeServicesData, 8, addr(&buffers[0])}), efi::kSuccess);
  EXPECT_EQ(core.call(Service::SmmAllocatePool, {efi::kRuntimeServicesData, 8, addr(&buffers[1])}), efi::kDeviceError);
  EXPECT_EQ(core.call(Service::SmmAllocatePool, {efi::kRuntimeServicesData, 8, addr(&buffers[2])}), efi::kSuccess);
  // The faulted call neither writes its out-parameter nor takes pool memory, so two of the three
  // requests are live.
  EXPECT_EQ(buffers[1], 0u);
  EXPECT_EQ(core.liveSmramPool().size(), 2u);
  ASSERT_EQ(core.calls().size(), 3u);
  EXPECT_TRUE(core.calls()[1].faulted);
  EXPECT_EQ(core.calls()[1].status, efi::kDeviceError);
  EXPECT_EQ(core.calls()[1].args, (std::vector<uint64_t>{efi::kRuntimeServicesData, 8, addr(&buffers[1])}));
  // The faulted call counts too. Call numbers in a fault therefore refer to calls made, not to
  // calls that succeeded.
  EXPECT_EQ(core.callCount(Service::SmmAllocatePool), 3u);
}

// A warning reports a call that was carried out: the service does its work and answers the
// warning in place of its success; a call the service itself refuses keeps its error.
TEST_F(SmmCoreModelTest, InjectedWarningIsAnsweredAfterTheServiceDidItsWork) {
  // UEFI errors have the top bit of the status set; this small value does not, which makes it a
  // warning.
  constexpr uint64_t kWarnDeleteFailure = 2;
  sim::SmmCoreConfig config;
  config.faults = {{Service::SmmAllocatePool, 1, kWarnDeleteFailure}, {Service::SmmFreePool, 1, kWarnDeleteFailure}};
  make(config);
  sim::SmmCore& core = this->core();

  uint64_t buffer = 0;
  EXPECT_EQ(core.call(Service::SmmAllocatePool, {efi::kRuntimeServicesData, 8, addr(&buffer)}), kWarnDeleteFailure);
  EXPECT_NE(buffer, 0u);
  EXPECT_EQ(core.liveSmramPool().size(), 1u);
  ASSERT_EQ(core.calls().size(), 1u);
  EXPECT_TRUE(core.calls()[0].faulted);
  EXPECT_EQ(core.calls()[0].status, kWarnDeleteFailure);
  // The first free is refused by the pool (not a block it handed out): its error stands.
  EXPECT_EQ(core.call(Service::SmmFreePool, {buffer + 1}), efi::kInvalidParameter);
  // The fault was meant for free number 1, and the refused call above was that one. This is number
  // 2, so it answers plain success instead of the warning.
  EXPECT_EQ(core.call(Service::SmmFreePool, {buffer}), efi::kSuccess);
  EXPECT_TRUE(core.liveSmramPool().empty());
}

// The tables the module starts from: headers, services in their slots, the HOB list entry.
TEST_F(SmmCoreModelTest, TablesCarryTheServicesAndTheHobList) {
  auto* st = host_->systemTable();
  EXPECT_EQ(st->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
  EXPECT_EQ(st->Hdr.HeaderSize, sizeof(EFI_SYSTEM_TABLE));
  EXPECT_EQ(st->BootServices->Hdr.Signature, EFI_BOOT_SERVICES_SIGNATURE);
  EXPECT_EQ(st->RuntimeServices->Hdr.Signature, EFI_RUNTIME_SERVICES_SIGNATURE);
  ASSERT_EQ(st->NumberOfTableEntries, 1u);
  uefi::Guid entryGuid;
  // The headers' EFI_GUID and the model's Guid are unrelated types with the same 16-byte memory
  // form, so a byte copy converts between them.
  std::memcpy(entryGuid.bytes.data(), &st->ConfigurationTable[0].VendorGuid, 16);
  EXPECT_EQ(entryGuid, uefi::guids::hobList());
  EXPECT_EQ(addr(st->ConfigurationTable[0].VendorTable), core().hobList());

  auto* smst = reinterpret_cast<EFI_SMM_SYSTEM_TABLE2*>(core().smst());
  EXPECT_EQ(smst->Hdr.Signature, SMM_SMST_SIGNATURE);
  EXPECT_TRUE(host_->inSmram(core().smst()));

  // A service reached through its slot lands in the model; an unused slot is recorded.
  void* interface = nullptr;
  EFI_GUID base2;
  std::memcpy(&base2, uefi::guids::smmBase2().bytes.data(), 16);
  EXPECT_EQ(st->BootServices->LocateProtocol(&base2, nullptr, &interface), EFI_SUCCESS);
  EXPECT_EQ(addr(interface), core().smmBase2());
  // No service of the model stands behind this slot, so the call is counted as Service::Unexpected
  // and logged as a violation instead of passing unnoticed.
  st->BootServices->Stall();
  EXPECT_EQ(core().callCount(Service::Unexpected), 1u);
  EXPECT_EQ(core().violations().size(), 1u);
}

// Each service's entry sits in the slot its table row names, in the structure the row
// names, and no two services share a slot.
TEST_F(SmmCoreModelTest, EveryServiceSitsInItsRowsSlot) {
  const sim::ServiceEntries entries = testing_support::hostServiceEntries();
  const std::pair<sim::ServiceHome, uint64_t> homes[] = {{sim::ServiceHome::BootServices, core().bootServices()},
                                                         {sim::ServiceHome::Smst, core().smst()},
                                                         {sim::ServiceHome::SmmBase2, core().smmBase2()},
                                                         {sim::ServiceHome::SmmAccess2, core().smmAccess2()},
                                                         {sim::ServiceHome::StaleInterface, core().staleInterface()}};
  std::set<uint64_t> slots;
  for (const auto& spec : sim::services()) {
    if (spec.service == Service::Unexpected) continue;
    const auto home =
        std::find_if(std::begin(homes), std::end(homes), [&](const auto& h) { return h.first == spec.home; });
    if (home == std::end(homes)) {
      ADD_FAILURE() << spec.name << " has no home structure";
      continue;
    }
    const uint64_t slot = home->second + spec.offset;
    EXPECT_TRUE(slots.insert(slot).second) << spec.name << " shares a slot";
    EXPECT_EQ(host_->memory().load<uint64_t>(slot), entries[sim::serviceIndex(spec.service)]) << spec.name;
    EXPECT_EQ(sim::serviceFromName(spec.name), spec.service) << spec.name;
  }
  // The typed slots of the module's own headers agree with the rows.
  auto* bs = host_->systemTable()->BootServices;
  EXPECT_EQ(addr(reinterpret_cast<void*>(bs->LocateProtocol)), entries[sim::serviceIndex(Service::LocateProtocol)]);
  EXPECT_EQ(addr(reinterpret_cast<void*>(bs->FreePool)), entries[sim::serviceIndex(Service::BootFreePool)]);
  auto* smst = reinterpret_cast<EFI_SMM_SYSTEM_TABLE2*>(core().smst());
  EXPECT_EQ(addr(reinterpret_cast<void*>(smst->SmmInstallProtocolInterface)),
            entries[sim::serviceIndex(Service::SmmInstallProtocolInterface)]);
  EXPECT_EQ(addr(reinterpret_cast<void*>(smst->SmmFreePool)), entries[sim::serviceIndex(Service::SmmFreePool)]);
}

// Every status a row offers for fault injection is a named error, and injecting it at the
// first call answers it without serving the call.
TEST_F(SmmCoreModelTest, EveryInjectableStatusIsAnsweredAsIs) {
  for (const auto& spec : sim::services()) {
    EXPECT_EQ(spec.faultStatuses.empty(),
              spec.service == Service::Unexpected || spec.service == Service::StaleInterface)
        << spec.name;
    for (uint64_t status : spec.faultStatuses) {
      SCOPED_TRACE(std::string(spec.name) + " " + sim::efi::statusName(status));
      EXPECT_TRUE(sim::efi::isError(status));
      EXPECT_TRUE(sim::efi::statusFromName(sim::efi::statusName(status)));
      sim::SmmCoreConfig config;
      config.faults = {{spec.service, 1, status}};
      make(config);
      uint64_t out = 0x1111;
      EXPECT_EQ(core().call(spec.service, {addr(&out), addr(&out), addr(&out), addr(&out)}), status);
      EXPECT_EQ(out, 0x1111u);
      EXPECT_EQ(core().calls().size(), 1u);
      if (core().calls().empty()) continue;
      EXPECT_TRUE(core().calls()[0].faulted);
      EXPECT_EQ(core().calls()[0].args.size(), spec.argCount);
    }
  }
}

// A failing call with a stale out-parameter answers its error and still writes the pointer:
// to an interface every slot of which records the call that used it, naming the failed
// call. Only services that hand back a pointer can do so.
TEST_F(SmmCoreModelTest, StaleOutParameterPointsWhereEveryCallIsRecorded) {
  for (const auto& spec : sim::services()) {
    if (!spec.pointerOut) continue;
    SCOPED_TRACE(spec.name);
    sim::SmmCoreConfig config;
    config.faults = {{spec.service, 1, spec.faultStatuses[0], true}};
    make(config);
    uint64_t out[4] = {0x1111, 0x1111, 0x1111, 0x1111};
    EXPECT_EQ(core().call(spec.service, {addr(&out[0]), addr(&out[1]), addr(&out[2]), addr(&out[3])}),
              spec.faultStatuses[0]);
    EXPECT_EQ(out[*spec.pointerOut], core().staleInterface());
    EXPECT_TRUE(core().unfiredFaults().empty());
  }

  sim::SmmCoreConfig config;
  config.faults = {{Service::LocateProtocol, 1, efi::kNotFound, true}};
  make(config);
  EFI_GUID base2;
  std::memcpy(&base2, uefi::guids::smmBase2().bytes.data(), 16);
  EFI_SMM_BASE2_PROTOCOL* stale = nullptr;
  EXPECT_EQ(host_->systemTable()->BootServices->LocateProtocol(&base2, nullptr, reinterpret_cast<void**>(&stale)),
            EFI_NOT_FOUND);
  ASSERT_EQ(addr(stale), core().staleInterface());
  EFI_SMM_SYSTEM_TABLE2* smst = nullptr;
  EXPECT_EQ(stale->GetSmstLocation(stale, &smst), EFI_UNSUPPORTED);
  EXPECT_EQ(smst, nullptr);
  EXPECT_EQ(core().callCount(Service::StaleInterface), 1u);
  EXPECT_EQ(core().violations(),
            std::vector<std::string>{"StaleInterface: called through the stale pointer that the failed LocateProtocol "
                                     "call 1 left behind"});

  config = {};
  config.bootServicesInSystemTable = false;
  make(config);
  EXPECT_EQ(host_->systemTable()->BootServices, nullptr);
  EXPECT_NE(host_->systemTable()->RuntimeServices, nullptr);
}

// A 32-bit argument leaves the upper half of its register undefined: the model reads the
// low half only, and the call log shows what it read.
TEST_F(SmmCoreModelTest, NarrowArgumentsIgnoreTheUpperHalfOfTheirRegister) {
  uint64_t buffer = 0;
  const uint64_t garbage = 0xDEAD000000000000ull;
  // The fourth value lies beyond the three arguments of the service and must not appear in the
  // log. The first is logged as kRuntimeServicesData alone, without the upper half.
  EXPECT_EQ(core().call(Service::SmmAllocatePool, {garbage | efi::kRuntimeServicesData, 8, addr(&buffer), garbage}),
            efi::kSuccess);
  EXPECT_EQ(core().calls().back().args, (std::vector<uint64_t>{efi::kRuntimeServicesData, 8, addr(&buffer)}));
  uint64_t handle = 0;
  // The low half of this interface type is 0, the native type. Read at full width it would be
  // nonzero and refused like type 1 in the database test.
  EXPECT_EQ(core().call(Service::SmmInstallProtocolInterface, {addr(&handle), addr(&protocolA_), garbage, 0x10}),
            efi::kSuccess);
}

// The model's GUIDs in memory form equal the module's own constants of the same name.
TEST(GuidTest, RegistryFormParsesToTheMemoryForm) {
  const EFI_GUID base2 = EFI_SMM_BASE2_PROTOCOL_GUID, access2 = EFI_SMM_ACCESS2_PROTOCOL_GUID;
  const EFI_GUID loadedImage = EFI_LOADED_IMAGE_PROTOCOL_GUID, hobList = HOB_LIST_GUID;
  const std::pair<const EFI_GUID*, uefi::Guid> pairs[] = {{&base2, uefi::guids::smmBase2()},
                                                          {&access2, uefi::guids::smmAccess2()},
                                                          {&loadedImage, uefi::guids::loadedImage()},
                                                          {&hobList, uefi::guids::hobList()}};
  for (const auto& [module, model] : pairs) {
    SCOPED_TRACE(uefi::guidName(model));
    EXPECT_EQ(std::memcmp(module, model.bytes.data(), 16), 0);
  }
  auto guid = uefi::Guid::parse("7650a0f2-0d91-4b0c-923b-bdcf22d16435");
  ASSERT_TRUE(guid);
  EXPECT_EQ(guid->str(), "7650A0F2-0D91-4B0C-923B-BDCF22D16435");
  EXPECT_EQ(uefi::guidName(*guid), "gDataBlock1HobGuid");
  EXPECT_EQ(uefi::guidName(*uefi::Guid::parse("00000000-0000-0000-0000-000000000001")),
            "00000000-0000-0000-0000-000000000001");
}

TEST(GuidTest, MalformedTextIsRefused) {
  // The rows are an empty text, one digit too few, one too many, a wrong separator, a digit that
  // is not hexadecimal, and braces. The last has the regular 36 characters, so a check of length
  // alone would let it through.
  for (const char* text : {"", "7650A0F2-0D91-4B0C-923B-BDCF22D1643", "7650A0F2-0D91-4B0C-923B-BDCF22D164350",
                           "7650A0F2_0D91-4B0C-923B-BDCF22D16435", "7650A0G2-0D91-4B0C-923B-BDCF22D16435",
                           "{7650A0F2-0D91-4B0C-923B-BDCF22D164}"}) {
    EXPECT_FALSE(uefi::Guid::parse(text)) << text;
  }
}

TEST(HobBuilderTest, RecordsCarryTheirLengthsAndTheListEnds) {
  auto bytes = sim::HobBuilder().guid(uefi::guids::dataBlock2Hob(), {1, 2}).raw(0x0003, 4).end().bytes();
  // GUID HOB: 24 header bytes + 2 data bytes, padded to 32.
  ASSERT_EQ(bytes.size(), 32u + 8u + 8u);
  auto u16 = [&](size_t at) { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); };
  EXPECT_EQ(u16(0), 0x0004);
  EXPECT_EQ(u16(2), 32);
  EXPECT_EQ(std::memcmp(&bytes[8], uefi::guids::dataBlock2Hob().bytes.data(), 16), 0);
  EXPECT_EQ(bytes[24], 1);
  EXPECT_EQ(bytes[25], 2);
  EXPECT_EQ(bytes[26], 0);
  EXPECT_EQ(u16(32), 0x0003);
  EXPECT_EQ(u16(34), 4);  // a malformed length is kept as given
  EXPECT_EQ(u16(40), 0xFFFF);
  EXPECT_EQ(u16(42), 8);
  EXPECT_THROW(sim::HobBuilder().guid(uefi::guids::dataBlock1Hob(), std::vector<uint8_t>(0x10000)), std::length_error);
}

// Firmware checks a table by its header's CRC32, computed with the field itself zero.
TEST_F(SmmCoreModelTest, TableHeadersCarryTheCrc32OfTheirBytes) {
  auto crc32 = [](const uint8_t* bytes, size_t size) {  // bit by bit, as the standard gives it
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
      crc ^= bytes[i];
      for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
  };
  // The usual check value for CRC-32 proves this local routine first, so a mismatch below points
  // at the tables.
  ASSERT_EQ(crc32(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xCBF43926u);
  const EFI_SYSTEM_TABLE* system = host_->systemTable();
  // The element type is spelled out because the first address is a pointer to const and the other
  // two are not, which would defeat deduction.
  for (const EFI_TABLE_HEADER* header : std::initializer_list<const EFI_TABLE_HEADER*>{
           &system->Hdr, &system->BootServices->Hdr, &system->RuntimeServices->Hdr}) {
    // HeaderSize covers the whole table and not just its header, so the sum also protects the
    // service pointers. The CRC field is zeroed in a copy, which leaves the live table unchanged.
    std::vector<uint8_t> bytes(header->HeaderSize);
    std::memcpy(bytes.data(), header, bytes.size());
    std::memset(bytes.data() + offsetof(EFI_TABLE_HEADER, CRC32), 0, sizeof(uint32_t));
    EXPECT_EQ(header->CRC32, crc32(bytes.data(), bytes.size())) << std::hex << header->Signature;
  }
}

}  // namespace

namespace {

// Not found leaves no stale pointer for a caller that skips the status: the out-parameter
// is cleared, as it is for a registration key the model never handed out.
TEST_F(SmmCoreModelTest, LocateProtocolClearsItsOutParameterWhenNothingMatches) {
  auto* bs = host_->systemTable()->BootServices;
  EFI_GUID unknown = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  EFI_GUID access2;
  std::memcpy(&access2, uefi::guids::smmAccess2().bytes.data(), 16);
  const struct {
    const char* name;
    EFI_GUID* guid;
    void* registration;
    EFI_STATUS status;
    uint64_t interface;
  } cases[] = {
      {"unknown GUID", &unknown, nullptr, EFI_NOT_FOUND, 0},
      {"registration key never handed out", &access2, reinterpret_cast<void*>(0x40), EFI_NOT_FOUND, 0},
      {"installed protocol", &access2, nullptr, EFI_SUCCESS, core().smmAccess2()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    void* interface = reinterpret_cast<void*>(0x1111);
    EXPECT_EQ(bs->LocateProtocol(c.guid, c.registration, &interface), c.status);
    EXPECT_EQ(addr(interface), c.interface);
  }
}

// Open, Close and Lock of SMM Access2 as the PI rules have them: a locked SMRAM stays
// closed, only a closed one locks. Each call changes the protocol's own state byte and the
// region state GetCapabilities reports, and no other byte around the protocol.
TEST_F(SmmCoreModelTest, SmmAccess2OpensClosesAndLocksInItsOwnStateBytes) {
  auto* access = reinterpret_cast<EFI_SMM_ACCESS2_PROTOCOL*>(core().smmAccess2());
  auto* bytes = reinterpret_cast<const uint8_t*>(access);
  constexpr size_t kAround = 0x40;  // checked before and after the structure
  const std::vector<uint8_t> before(bytes - kAround, bytes + sizeof *access + kAround);
  auto regionState = [&] {
    EFI_SMRAM_DESCRIPTOR map[1] = {};
    UINTN size = sizeof map;
    EXPECT_EQ(access->GetCapabilities(access, &size, map), EFI_SUCCESS);
    return map[0].RegionState;
  };
  const uint64_t closed = efi::kSmramClosed | efi::kSmramCacheable, open = efi::kSmramOpen | efi::kSmramCacheable;
  const uint64_t locked = closed | efi::kSmramLocked;
  using Call = EFI_STATUS(EFIAPI*)(EFI_SMM_ACCESS2_PROTOCOL*);
  const struct {
    const char* name;
    Call call;
    EFI_STATUS status;
    BOOLEAN openState, lockState;
    uint64_t regionState;
  } steps[] = {
      {"open", access->Open, EFI_SUCCESS, TRUE, FALSE, open},
      {"lock while open", access->Lock, EFI_DEVICE_ERROR, TRUE, FALSE, open},
      {"close", access->Close, EFI_SUCCESS, FALSE, FALSE, closed},
      {"lock", access->Lock, EFI_SUCCESS, FALSE, TRUE, locked},
      {"open when locked", access->Open, EFI_DEVICE_ERROR, FALSE, TRUE, locked},
      {"close when locked", access->Close, EFI_SUCCESS, FALSE, TRUE, locked},
  };
  EXPECT_EQ(regionState(), closed);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(step.call(access), step.status);
    EXPECT_EQ(access->OpenState, step.openState);
    EXPECT_EQ(access->LockState, step.lockState);
    EXPECT_EQ(regionState(), step.regionState);
    std::vector<uint8_t> now(bytes - kAround, bytes + sizeof *access + kAround);
    for (size_t field : {offsetof(EFI_SMM_ACCESS2_PROTOCOL, OpenState), offsetof(EFI_SMM_ACCESS2_PROTOCOL, LockState)})
      now[kAround + field] = before[kAround + field];
    EXPECT_EQ(now, before) << "a byte outside the state fields changed";
  }
  EXPECT_TRUE(core().violations().empty());
  // Through another structure than the protocol: refused and recorded.
  for (Call call : {access->Open, access->Close, access->Lock}) {
    EXPECT_EQ(call(reinterpret_cast<EFI_SMM_ACCESS2_PROTOCOL*>(core().smmAccess2() + 8)), EFI_INVALID_PARAMETER);
  }
  EXPECT_EQ(core().violations().size(), 3u);
}

// The status names the tools print and read, entry by entry against the module's own
// values: a run's status is named by what the module returned.
#define STATUS_ROW(name) \
  { #name, name }
TEST(EfiStatusTable, EveryEntryMatchesTheModulesValue) {
  const std::pair<const char*, uint64_t> rows[] = {
      STATUS_ROW(EFI_SUCCESS),
      STATUS_ROW(EFI_LOAD_ERROR),
      STATUS_ROW(EFI_INVALID_PARAMETER),
      STATUS_ROW(EFI_UNSUPPORTED),
      STATUS_ROW(EFI_BAD_BUFFER_SIZE),
      STATUS_ROW(EFI_BUFFER_TOO_SMALL),
      STATUS_ROW(EFI_NOT_READY),
      STATUS_ROW(EFI_DEVICE_ERROR),
      STATUS_ROW(EFI_WRITE_PROTECTED),
      STATUS_ROW(EFI_OUT_OF_RESOURCES),
      STATUS_ROW(EFI_VOLUME_CORRUPTED),
      STATUS_ROW(EFI_VOLUME_FULL),
      STATUS_ROW(EFI_NO_MEDIA),
      STATUS_ROW(EFI_MEDIA_CHANGED),
      STATUS_ROW(EFI_NOT_FOUND),
      STATUS_ROW(EFI_ACCESS_DENIED),
      STATUS_ROW(EFI_NO_RESPONSE),
      STATUS_ROW(EFI_NO_MAPPING),
      STATUS_ROW(EFI_TIMEOUT),
      STATUS_ROW(EFI_NOT_STARTED),
      STATUS_ROW(EFI_ALREADY_STARTED),
      STATUS_ROW(EFI_ABORTED),
      STATUS_ROW(EFI_ICMP_ERROR),
      STATUS_ROW(EFI_TFTP_ERROR),
      STATUS_ROW(EFI_PROTOCOL_ERROR),
      STATUS_ROW(EFI_INCOMPATIBLE_VERSION),
      STATUS_ROW(EFI_SECURITY_VIOLATION),
      STATUS_ROW(EFI_CRC_ERROR),
      STATUS_ROW(EFI_END_OF_MEDIA),
      STATUS_ROW(EFI_END_OF_FILE),
      STATUS_ROW(EFI_INVALID_LANGUAGE),
      STATUS_ROW(EFI_COMPROMISED_DATA),
      STATUS_ROW(EFI_WARN_UNKNOWN_GLYPH),
      STATUS_ROW(EFI_WARN_DELETE_FAILURE),
      STATUS_ROW(EFI_WARN_WRITE_FAILURE),
      STATUS_ROW(EFI_WARN_BUFFER_TOO_SMALL),
      STATUS_ROW(EFI_WARN_STALE_DATA),
  };
  const auto table = efi::statuses();
  ASSERT_EQ(table.size(), std::size(rows));
  for (size_t i = 0; i < table.size(); ++i) {
    const auto& [name, value] = rows[i];
    SCOPED_TRACE(name);
    EXPECT_STREQ(table[i].name, name);
    EXPECT_EQ(table[i].value, value);
    EXPECT_EQ(efi::statusName(value), name);
    EXPECT_EQ(efi::statusFromName(name), value);
    EXPECT_EQ(efi::statusFromName(std::string(name).substr(4)), value);
  }
}
#undef STATUS_ROW

// Unless a scenario says otherwise, the system table is a UEFI 2.7 one.
TEST(SmmCoreDefaults, SystemTableRevisionIsUefi27) {
  {
    testing_support::HostSmm host;
    EXPECT_EQ(host.systemTable()->Hdr.Revision, (2u << 16) | 70u);
  }
  sim::SmmCoreConfig zero;
  zero.systemTableRevision = 0;
  testing_support::HostSmm revisionZero(zero);  // one core at a time
  EXPECT_EQ(revisionZero.systemTable()->Hdr.Revision, 0u);
}

}  // namespace

namespace {

// The call log keeps the first 4096 calls, as the manual says; past them a call is still
// counted, and a fault on it still fires.
TEST_F(SmmCoreModelTest, CallLogKeepsTheFirstCallsAndCountsEveryOne) {
  constexpr size_t kDocumentedLimit = 4096;
  const unsigned past = kDocumentedLimit + 3;
  sim::SmmCoreConfig config;
  config.faults = {{Service::LocateProtocol, 10, efi::kDeviceError}, {Service::LocateProtocol, past, efi::kNotFound}};
  make(config);
  EFI_GUID access2;
  std::memcpy(&access2, uefi::guids::smmAccess2().bytes.data(), 16);
  auto* bs = host_->systemTable()->BootServices;
  for (unsigned call = 1; call <= kDocumentedLimit + 5; ++call) {
    void* interface = nullptr;
    const EFI_STATUS expected = call == 10 ? EFI_DEVICE_ERROR : call == past ? EFI_NOT_FOUND : EFI_SUCCESS;
    ASSERT_EQ(bs->LocateProtocol(&access2, nullptr, &interface), expected) << "call " << call;
  }
  ASSERT_EQ(core().calls().size(), kDocumentedLimit);
  EXPECT_EQ(core().callCount(Service::LocateProtocol), kDocumentedLimit + 5);
  EXPECT_TRUE(core().calls()[9].faulted);
  EXPECT_EQ(core().calls()[9].status, efi::kDeviceError);
  EXPECT_FALSE(core().calls().back().faulted);
  EXPECT_EQ(core().calls().back().status, efi::kSuccess);
  EXPECT_TRUE(core().unfiredFaults().empty());
}

}  // namespace
