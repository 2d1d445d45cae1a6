#include "emu/SmmLoad.h"

#include <cstring>

namespace emu {

namespace {

constexpr uint64_t kSentinelOffset = 0xF00;  // `hlt` in the stub page: the entry point's return address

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
  // The sideband window sits where the chipset's BAR decodes it (the BAR keeps only the
  // bits above the window's 16 MiB size, as Sim's does); a BAR that would overlap
  // something else (or wrap past 4 GiB) leaves the window unmapped, and the module's
  // accesses there stop the run as unmapped.
  // An unassigned BAR decodes nowhere, so nothing is mapped at address 0.
  const auto& chipset = options_.platform.chipset;
  const uint64_t sideband = chipset.sidebandBridge == sim::SidebandBridgeState::Unassigned
                                ? 0
                                : chipset.sidebandBar & ~(kSidebandSize - 1);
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
  sim::ServiceEntries entries{};
  for (const auto& spec : sim::services()) {
    const sim::Service service = spec.service;
    entries[sim::serviceIndex(service)] = stubAddress(service);
    guest_->addStub(stubAddress(service), spec.name, [this, service](const uint64_t (&args)[4]) {
      return core_->call(service, {args[0], args[1], args[2], args[3]});
    });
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
