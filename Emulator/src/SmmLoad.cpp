#include "emu/SmmLoad.h"

#include <cstring>

namespace emu {

namespace {

constexpr uint64_t kSentinelOffset = 0xF00;  // `hlt` in the stub page: the entry point's return address

// One `ret` per service, in enum order.
constexpr sim::Service kStubbedServices[] = {
    sim::Service::LocateProtocol,       sim::Service::HandleProtocol,
    sim::Service::BootAllocatePool,     sim::Service::BootFreePool,
    sim::Service::SmmAllocatePool,      sim::Service::SmmFreePool,
    sim::Service::SmmInstallProtocolInterface, sim::Service::SmmBase2InSmm,
    sim::Service::SmmBase2GetSmstLocation, sim::Service::SmmAccess2Open,
    sim::Service::SmmAccess2Close,      sim::Service::SmmAccess2Lock,
    sim::Service::SmmAccess2GetCapabilities, sim::Service::Unexpected,
};

uint64_t callService(sim::SmmCore& core, sim::Service service, const uint64_t (&a)[4]) {
  switch (service) {
    case sim::Service::LocateProtocol: return core.locateProtocol(a[0], a[1], a[2]);
    case sim::Service::HandleProtocol: return core.handleProtocol(a[0], a[1], a[2]);
    case sim::Service::BootAllocatePool: return core.bootAllocatePool(a[0], a[1], a[2]);
    case sim::Service::BootFreePool: return core.bootFreePool(a[0]);
    case sim::Service::SmmAllocatePool: return core.smmAllocatePool(a[0], a[1], a[2]);
    case sim::Service::SmmFreePool: return core.smmFreePool(a[0]);
    case sim::Service::SmmInstallProtocolInterface: return core.smmInstallProtocolInterface(a[0], a[1], a[2], a[3]);
    case sim::Service::SmmBase2InSmm: return core.smmBase2InSmm(a[0], a[1]);
    case sim::Service::SmmBase2GetSmstLocation: return core.smmBase2GetSmstLocation(a[0], a[1]);
    case sim::Service::SmmAccess2Open: return core.smmAccess2Open(a[0]);
    case sim::Service::SmmAccess2Close: return core.smmAccess2Close(a[0]);
    case sim::Service::SmmAccess2Lock: return core.smmAccess2Lock(a[0]);
    case sim::Service::SmmAccess2GetCapabilities: return core.smmAccess2GetCapabilities(a[0], a[1], a[2]);
    case sim::Service::Unexpected: return core.unexpected();
  }
  return core.unexpected();
}

}  // namespace

SmmLoad::SmmLoad(LoadOptions options)
    : options_(std::move(options)), image_(PeImage::fromFile(options_.imagePath)) {
  if (image_.sizeOfImage() > layout::kImageMaxSize) {
    throw LoadError("image of " + std::to_string(image_.sizeOfImage()) + " bytes does not fit the SMRAM slot");
  }
  if (!options_.mapPath.empty()) {
    symbols_ = SymbolMap::fromFile(options_.mapPath);
    symbols_->rebase(layout::kImageBase, image_.sizeOfImage());
  }
  platform_ = std::make_unique<sim::Platform>(options_.platform);
  guest_ = std::make_unique<GuestMachine>(platform_->machine());
  if (symbols_) guest_->setSymbolizer([this](uint64_t address) { return symbols_->describe(address); });
  mapMemory();
  loadImage();

  const sim::SmmLayout smm{layout::kBootBase, layout::kBootSize, layout::kSmramBase, layout::kSmramSize,
                           layout::kPoolBase, layout::kPoolSize, layout::kSmstBase};
  core_ = std::make_unique<sim::SmmCore>(*guest_, smm, options_.smmCore);
  installStubs();
}

SmmLoad::~SmmLoad() = default;

void SmmLoad::mapMemory() {
  using namespace layout;
  GuestMachine& g = *guest_;
  g.addGuardPage(kGuardPage, kGuardSize, "stack guard page");
  g.mapRam(kStackBase, kSmramBase + kSmramSize - kStackBase, GuestMachine::kRead | GuestMachine::kWrite, "SMRAM", true);
  g.nameSpan(kStackBase, kStackSize, "stack", false);
  g.nameSpan(kSmstBase, 0x1000, "SMST", false);
  g.nameSpan(kPoolBase, kPoolSize, "SMRAM pool", false);
  g.mapRam(kBootBase, kBootSize, GuestMachine::kRead, "boot-services memory", false);
  g.mapRam(kStubBase, kStubSize, GuestMachine::kRead | GuestMachine::kExec, "service stub page", false);
  g.mapMmio(kEcamBase, kEcamSize, "PCI Express configuration window");
  g.mapMmio(kLogWindowBase, kLogWindowSize, "log device window");
  // The sideband window sits where the chipset's BAR says; a BAR that would overlap
  // something else (or wrap past 4 GiB) leaves the window unmapped, and the module's
  // accesses there stop the run as unmapped.
  // An unassigned BAR decodes nowhere, so nothing is mapped at address 0.
  const auto& chipset = options_.platform.chipset;
  const uint64_t sideband = chipset.sidebandBridge == sim::SidebandBridgeState::Unassigned
                                ? 0
                                : chipset.sidebandBar & ~uint64_t{0xFFF};
  auto overlaps = [&](uint64_t base, uint64_t size) { return sideband < base + size && base < sideband + kSidebandSize; };
  if (sideband != 0 && sideband + kSidebandSize <= 0x100000000ull && !overlaps(kEcamBase, kEcamSize) &&
      !overlaps(kLogWindowBase, kLogWindowSize) && !overlaps(kSmramBase, kSmramSize) &&
      !overlaps(kBootBase, kBootSize) && !overlaps(kStubBase, kStubSize)) {
    g.mapMmio(sideband, kSidebandSize, "sideband register window");
  }
  std::vector<uint8_t> fill(kStackSize, kStackFill);
  g.write(kStackBase, fill.data(), fill.size());
}

// Headers read-only, code read-only and executable, the rest by its section flags.
void SmmLoad::loadImage() {
  GuestMachine& g = *guest_;
  const std::vector<uint8_t> memory = image_.layout(layout::kImageBase);
  g.write(layout::kImageBase, memory.data(), memory.size());
  g.protect(layout::kImageBase, image_.sizeOfImage(), GuestMachine::kRead);
  g.nameSpan(layout::kImageBase, PeImage::kPageSize, "image headers", false);
  for (const auto& section : image_.sections()) {
    const uint64_t base = layout::kImageBase + section.virtualAddress;
    uint32_t perms = GuestMachine::kRead;
    if (section.executable()) perms |= GuestMachine::kExec;
    if (section.writable()) perms |= GuestMachine::kWrite;
    g.protect(base, section.mappedSize(), perms);
    g.nameSpan(base, section.mappedSize(), "image " + section.name, section.executable());
    if (!section.executable()) continue;
    // Unicorn cannot hook RDMSR; every 0F 32 in the code gets an address hook. One that
    // is not an instruction start never fires.
    const uint8_t* code = memory.data() + section.virtualAddress;
    for (uint32_t i = 0; i + 1 < section.virtualSize; ++i) {
      if (code[i] == 0x0F && code[i + 1] == 0x32) {
        g.interceptRdmsr(base + i);
        ++rdmsrSites_;
      }
    }
  }
}

uint64_t SmmLoad::stubAddress(sim::Service service) const {
  return layout::kStubBase + static_cast<uint64_t>(service);
}

void SmmLoad::installStubs() {
  sim::ServiceEntries entries;
  entries.locateProtocol = stubAddress(sim::Service::LocateProtocol);
  entries.handleProtocol = stubAddress(sim::Service::HandleProtocol);
  entries.bootAllocatePool = stubAddress(sim::Service::BootAllocatePool);
  entries.bootFreePool = stubAddress(sim::Service::BootFreePool);
  entries.smmAllocatePool = stubAddress(sim::Service::SmmAllocatePool);
  entries.smmFreePool = stubAddress(sim::Service::SmmFreePool);
  entries.smmInstallProtocolInterface = stubAddress(sim::Service::SmmInstallProtocolInterface);
  entries.smmBase2InSmm = stubAddress(sim::Service::SmmBase2InSmm);
  entries.smmBase2GetSmstLocation = stubAddress(sim::Service::SmmBase2GetSmstLocation);
  entries.smmAccess2Open = stubAddress(sim::Service::SmmAccess2Open);
  entries.smmAccess2Close = stubAddress(sim::Service::SmmAccess2Close);
  entries.smmAccess2Lock = stubAddress(sim::Service::SmmAccess2Lock);
  entries.smmAccess2GetCapabilities = stubAddress(sim::Service::SmmAccess2GetCapabilities);
  entries.unexpected = stubAddress(sim::Service::Unexpected);
  for (sim::Service service : kStubbedServices) {
    guest_->addStub(stubAddress(service), sim::serviceName(service),
                    [this, service](const uint64_t (&args)[4]) { return callService(*core_, service, args); });
  }
  const uint8_t hlt = 0xF4;
  guest_->write(layout::kStubBase + kSentinelOffset, &hlt, 1);
  try {
    core_->build(entries);
  } catch (const std::exception& error) {
    throw LoadError(std::string("cannot lay out the SMM core's tables: ") + error.what());
  }
}

const Stop& SmmLoad::run() {
  const uint64_t entry = layout::kImageBase + image_.entryRva();
  stop_ = guest_->call(entry, core_->imageHandle(), core_->systemTable(), layout::kStackBase + layout::kStackSize,
                       layout::kStubBase + kSentinelOffset, options_.instructionBudget);
  status_ = guest_->rax();
  return stop_;
}

uint64_t SmmLoad::stackHighWater() const {
  const std::vector<uint8_t> stack = guest_->bytes(layout::kStackBase, layout::kStackSize);
  size_t untouched = 0;
  while (untouched < stack.size() && stack[untouched] == layout::kStackFill) ++untouched;
  return stack.size() - untouched;
}

}  // namespace emu
