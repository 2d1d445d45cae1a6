// The SMM core model refuses what firmware refuses, checks every free and fails on cue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

template <class T>
uint64_t addr(T* pointer) {
  return reinterpret_cast<uint64_t>(pointer);
}

constexpr uint64_t kBootServicesData = 4;

class SmmCoreModelTest : public ::testing::Test {
 protected:
  void SetUp() override { make({}); }
  void make(sim::SmmCoreConfig config) {
    host_.reset();
    host_.emplace(std::move(config));
  }
  sim::SmmCore& core() { return host_->core(); }

  std::optional<testing_support::HostSmm> host_;
  uefi::Guid protocolA_ = uefi::guids::dataBlock1Protocol();
  uefi::Guid protocolB_ = uefi::guids::dataBlock2Protocol();
};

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
  config.faults = {{Service::SmmAllocatePool, 2, efi::kDeviceError}};
  make(config);
  sim::SmmCore& core = this->core();

  uint64_t buffers[3] = {0, 0, 0};
  EXPECT_EQ(core.call(Service::SmmAllocatePool, {efi::kRuntimeServicesData, 8, addr(&buffers[0])}), efi::kSuccess);
  EXPECT_EQ(core.call(Service::SmmAllocatePool, {efi::kRuntimeServicesData, 8, addr(&buffers[1])}), efi::kDeviceError);
  EXPECT_EQ(core.call(Service::SmmAllocatePool, {efi::kRuntimeServicesData, 8, addr(&buffers[2])}), efi::kSuccess);
  EXPECT_EQ(buffers[1], 0u);
  EXPECT_EQ(core.liveSmramPool().size(), 2u);
  ASSERT_EQ(core.calls().size(), 3u);
  EXPECT_TRUE(core.calls()[1].faulted);
  EXPECT_EQ(core.calls()[1].status, efi::kDeviceError);
  EXPECT_EQ(core.calls()[1].args, (std::vector<uint64_t>{efi::kRuntimeServicesData, 8, addr(&buffers[1])}));
  EXPECT_EQ(core.callCount(Service::SmmAllocatePool), 3u);
}

// A warning reports a call that was carried out: the service does its work and answers the
// warning in place of its success; a call the service itself refuses keeps its error.
TEST_F(SmmCoreModelTest, InjectedWarningIsAnsweredAfterTheServiceDidItsWork) {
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
  EXPECT_EQ(core().call(Service::SmmAllocatePool, {garbage | efi::kRuntimeServicesData, 8, addr(&buffer), garbage}),
            efi::kSuccess);
  EXPECT_EQ(core().calls().back().args, (std::vector<uint64_t>{efi::kRuntimeServicesData, 8, addr(&buffer)}));
  uint64_t handle = 0;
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
  ASSERT_EQ(crc32(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xCBF43926u);
  const EFI_SYSTEM_TABLE* system = host_->systemTable();
  for (const EFI_TABLE_HEADER* header : std::initializer_list<const EFI_TABLE_HEADER*>{
           &system->Hdr, &system->BootServices->Hdr, &system->RuntimeServices->Hdr}) {
    std::vector<uint8_t> bytes(header->HeaderSize);
    std::memcpy(bytes.data(), header, bytes.size());
    std::memset(bytes.data() + offsetof(EFI_TABLE_HEADER, CRC32), 0, sizeof(uint32_t));
    EXPECT_EQ(header->CRC32, crc32(bytes.data(), bytes.size())) << std::hex << header->Signature;
  }
}

}  // namespace
