#include "emu/load/SmmLoad.h"

#include <cstring>
#include <stdexcept>

#include "sim/board/MemoryWindows.h"

namespace emu {

namespace {

constexpr uint64_t kSentinelOffset = 0xF00;    // `hlt` in the stub page: the entry point's return address
constexpr uint64_t kEngineCodeOffset = 0xE00;  // the engine's own code, in the stub page
constexpr uint64_t kPage = GuestRam::kPageSize;

uint64_t pageUp(uint64_t value) { return (value + kPage - 1) & ~(kPage - 1); }

uint64_t stubAddress(sim::Service service) { return layout::kStubBase + static_cast<uint64_t>(service); }

// A live boot pool block the core handed out, holding `address`.
bool inBootPool(const sim::SmmCore& core, uint64_t address) {
  for (const sim::PoolBlock& block : core.liveBootPool()) {
    if (address >= block.address && address - block.address < block.size) return true;
  }
  return false;
}

}  // namespace

LoadEngine::LoadEngine(std::string imagePath, std::string mapPath, std::string pdbPath, bool shared)
    : shared_(shared),
      imagePath_(std::move(imagePath)),
      mapPath_(std::move(mapPath)),
      pdbPath_(std::move(pdbPath)),
      image_(PeImage::fromFile(imagePath_)),
      guest_(shared) {
  if (image_.sizeOfImage() > layout::kImageMaxSize) {
    throw LoadError("image of " + std::to_string(image_.sizeOfImage()) + " bytes does not fit the SMRAM slot");
  }
  if (!mapPath_.empty()) {
    symbols_ = SymbolMap::fromFile(mapPath_);
    symbols_->rebase(layout::kImageBase, image_.sizeOfImage());
    guest_.setSymbolizer([this](uint64_t address) { return symbols_->describe(address); });
  }
  if (!pdbPath_.empty()) {
    guest_.setSourceLines([this](uint64_t address) { return sourceText(address); });
    guest_.setSymbolizer([this](uint64_t address) { return symbolText(address); });
  }
  mapMemory();
  loadImage();
  installStubs();
  if (shared_) guest_.snapshot();
}

LoadEngine::~LoadEngine() = default;

// SMRAM is mapped in pieces around the image so that every piece has the permissions
// it keeps: nothing is re-protected (Unicorn splits a region by copying it). Boot-services
// memory is mapped per load, as far as the core hands it out.
void LoadEngine::mapMemory() {
  using namespace layout;
  GuestMachine& g = guest_;
  g.addArena(kStackBase, kSmramBase + kSmramSize - kStackBase);
  g.addArena(kBootBase, kBootSize);
  g.addArena(kStubBase, kStubSize);
  g.addGuardPage(kGuardPage, kGuardSize, "stack guard page");
  g.mapRam(kStackBase, kStackSize, GuestMachine::kRead | GuestMachine::kWrite, "SMRAM", true);
  // The rest of SMRAM around the image is checked access by access: the SMST's page (the
  // driver may read it but not write it), the pool (redzones between its blocks), and the
  // spans no load uses, whose stores the engine then sees as they happen, so that a
  // restore need not look through them for what the guest wrote.
  const uint64_t stackEnd = kStackBase + kStackSize;
  const uint64_t imageEnd = kImageBase + pageUp(image_.sizeOfImage());
  const uint64_t smstEnd = kSmstBase + kPage;
  if (kImageBase > stackEnd) g.mapChecked(stackEnd, kImageBase - stackEnd, "SMRAM", true);
  if (kSmstBase > imageEnd) g.mapChecked(imageEnd, kSmstBase - imageEnd, "SMRAM", true);
  g.mapChecked(kSmstBase, kPage, "SMRAM", true);
  g.mapChecked(smstEnd, kPoolBase - smstEnd, "SMRAM", true);
  g.mapChecked(kPoolBase, kSmramBase + kSmramSize - kPoolBase, "SMRAM", true);
  g.nameSpan(kStackBase, kStackSize, "stack", false);
  g.nameSpan(kSmstBase, 0x1000, "SMST", false);
  g.nameSpan(kPoolBase, kPoolSize, "SMRAM pool", false);
  g.fill(kStackBase, kStackFill, kStackSize);
}

// Headers read-only, code read-only and executable, the rest by its section flags: the
// image's pages are mapped in runs of equal permissions.
void LoadEngine::loadImage() {
  GuestMachine& g = guest_;
  const std::vector<uint8_t> memory = image_.layout(layout::kImageBase);
  g.write(layout::kImageBase, memory.data(), memory.size());
  std::vector<uint32_t> perms(pageUp(image_.sizeOfImage()) / kPage, GuestMachine::kRead);
  g.nameSpan(layout::kImageBase, PeImage::kPageSize, "image headers", false);
  for (const auto& section : image_.sections()) {
    const uint64_t base = layout::kImageBase + section.virtualAddress;
    uint32_t sectionPerms = GuestMachine::kRead;
    if (section.executable()) sectionPerms |= GuestMachine::kExec;
    if (section.writable()) sectionPerms |= GuestMachine::kWrite;
    for (uint64_t page = section.virtualAddress / kPage;
         page < perms.size() && page < pageUp(uint64_t{section.virtualAddress} + section.mappedSize()) / kPage;
         ++page) {
      perms[page] = sectionPerms;
    }
    g.nameSpan(base, section.mappedSize(), "image " + section.name, section.executable());
    if (!section.executable()) continue;
    // Unicorn cannot hook RDMSR; every 0F 32 in the code is a site the code hook
    // answers. One that is not an instruction start is never reached.
    const uint8_t* code = memory.data() + section.virtualAddress;
    for (uint32_t i = 0; i + 1 < section.virtualSize; ++i) {
      if (code[i] == 0x0F && code[i + 1] == 0x32) {
        g.interceptRdmsr(base + i);
        ++rdmsrSites_;
      }
    }
  }
  for (size_t first = 0, page = 1; page <= perms.size(); ++page) {
    if (page < perms.size() && perms[page] == perms[first]) continue;
    g.mapRam(layout::kImageBase + first * kPage, (page - first) * kPage, perms[first], "image", true);
    first = page;
  }
}

void LoadEngine::installStubs() {
  entries_ = {};
  for (const auto& spec : sim::services()) {
    const sim::Service service = spec.service;
    entries_[sim::serviceIndex(service)] = stubAddress(service);
    guest_.addStub(stubAddress(service), spec.name, [this, service](const uint64_t(&args)[4], uint64_t returnAddress) {
      if (!core_ || !machine_) throw std::logic_error("no load is running");
      const sim::CallSite site{returnAddress, machine_->clock().nowNs(), machine_->trace().size()};
      return core_->call(service, {args[0], args[1], args[2], args[3]}, site);
    });
  }
  const uint8_t hlt = 0xF4;
  guest_.write(layout::kStubBase + kSentinelOffset, &hlt, 1);
  guest_.setEngineCode(layout::kStubBase + kEngineCodeOffset);
  guest_.mapRam(layout::kStubBase, layout::kStubSize, GuestMachine::kRead | GuestMachine::kExec, "service stub page",
                false);
}

void LoadEngine::begin(sim::Machine& machine, sim::SmmCore& core) {
  if (core_) throw std::logic_error("a load is already running on this engine");
  if (loads_++ > 0) {
    if (!shared_) throw std::logic_error("a second load on an engine made for one");
    guest_.restore();
  }
  guest_.attach(machine);
  core_ = &core;
  machine_ = &machine;
}

void LoadEngine::end() {
  core_ = nullptr;
  machine_ = nullptr;
  guest_.detach();
}

std::unique_ptr<sim::Platform> LoadEngine::board(const sim::PlatformConfig& config) {
  std::unique_ptr<sim::Platform> board = std::move(spareBoard_);
  if (board && board->config() == config) {
    board->reset();
    return board;
  }
  board.reset();
  return std::make_unique<sim::Platform>(config);
}

SmmLoad::SmmLoad(LoadOptions options)
    : ownEngine_(new LoadEngine(options.imagePath, options.mapPath, options.pdbPath, false)),
      engine_(ownEngine_.get()),
      options_(std::move(options)) {
  prepare();
}

SmmLoad::SmmLoad(LoadEngine& engine, LoadOptions options) : engine_(&engine), options_(std::move(options)) {
  options_.imagePath = engine.imagePath();
  options_.mapPath = engine.mapPath();
  prepare();
}

SmmLoad::~SmmLoad() {
  engine_->end();
  engine_->keepBoard(std::move(platform_));
}

// A fresh board and fresh tables; the guest sees only what the core handed out and the
// windows the board decodes.
void SmmLoad::prepare() {
  if (platform_) {
    platform_->reset();  // the same load again, on the same configuration
  } else {
    platform_ = engine_->board(options_.platform);
  }
  platform_->machine().trace().limit(options_.traceRecordsKept);
  platform_->machine().limitBreakpoints(kBreakpointsKept);
  GuestMachine& g = engine_->guest_;
  g.observeBlocks(options_.blocks);
  g.runPollsAhead(options_.pollsAhead);
  accessSites_.clear();
  accessSitesFirst_ = 0;
  if (options_.accessSites) {
    // One site per record the trace keeps: when it drops its older records, so do these.
    platform_->machine().observe([this](const sim::Access&) {
      const sim::Trace& trace = platform_->machine().trace();
      if (trace.dropped() > accessSitesFirst_) {
        const size_t gone = std::min(trace.dropped() - accessSitesFirst_, accessSites_.size());
        accessSites_.erase(accessSites_.begin(), accessSites_.begin() + static_cast<std::ptrdiff_t>(gone));
        accessSitesFirst_ = trace.dropped();
      }
      accessSites_.resize(trace.size() - 1 - accessSitesFirst_, 0);
      accessSites_.push_back(engine_->guest_.currentInstruction());
    });
  }
  core_ = std::make_unique<sim::SmmCore>(g, layout::kSmmLayout, options_.smmCore);
  core_->setPlaceNamer([this](uint64_t returnAddress) { return engine_->guest_.calledFrom(returnAddress); });
  engine_->begin(platform_->machine(), *core_);
  try {
    core_->build(engine_->entries_);
  } catch (const std::exception& error) {
    engine_->end();
    throw LoadError(std::string("cannot lay out the SMM core's tables: ") + error.what());
  }
  const uint64_t tablesEnd = pageUp(core_->bootTablesEnd());
  if (tablesEnd > layout::kBootBase) {
    g.mapRam(layout::kBootBase, tablesEnd - layout::kBootBase, GuestMachine::kRead, "boot-services memory", false);
  }
  g.setResolver([this](uint64_t address) -> std::optional<GuestMachine::Window> {
    if (address >= layout::kBootBase && address - layout::kBootBase < layout::kBootSize) {
      if (!inBootPool(*core_, address)) return std::nullopt;
      return GuestMachine::Window{address & ~(kPage - 1), kPage, "boot-services memory", false};
    }
    if (auto window = sim::decodedWindowAt(*platform_, address)) {
      return GuestMachine::Window{window->base, window->size, window->name, true};
    }
    return std::nullopt;
  });
  g.setAccessCheck([this](uint64_t address, unsigned size, bool write) { return checkAccess(address, size, write); });
}

// The same load again from the start: the shared engine back to its snapshot, or a
// fresh engine of its own; the board put back as built and a fresh core either way.
void SmmLoad::reload() {
  engine_->end();
  if (ownEngine_) {
    ownEngine_.reset();
    ownEngine_.reset(new LoadEngine(options_.imagePath, options_.mapPath, options_.pdbPath, false));
    engine_ = ownEngine_.get();
  }
  prepare();
}

const Stop& SmmLoad::run(DebugHook* debugger) {
  const uint64_t entry = layout::kImageBase + engine_->image_.entryRva();
  const uint64_t stackTop = layout::kStackBase + layout::kStackSize, sentinel = layout::kStubBase + kSentinelOffset;
  std::optional<Stop> stop;
  if (debugger) {
    engine_->guest_.setDebugHook(debugger);
    stop = engine_->guest_.call(entry, core_->imageHandle(), core_->systemTable(), stackTop, sentinel,
                                options_.instructionBudget);
    engine_->guest_.setDebugHook(nullptr);
  } else if (!options_.accessSites) {
    stop = engine_->guest_.callByBlocks(entry, core_->imageHandle(), core_->systemTable(), stackTop, sentinel,
                                        options_.instructionBudget);
  }
  if (!stop) {
    if (!options_.accessSites) reload();
    stop = engine_->guest_.call(entry, core_->imageHandle(), core_->systemTable(), stackTop, sentinel,
                                options_.instructionBudget);
  }
  stop_ = std::move(*stop);
  status_ = engine_->guest_.rax();
  return stop_;
}

static_assert(layout::kStackSize % kPage == 0);

uint64_t SmmLoad::stackHighWater() const {
  // From the bottom up, a page at a time and eight bytes at a time, to the first byte the
  // run wrote.
  uint64_t fillWord = 0;
  std::memset(&fillWord, layout::kStackFill, sizeof fillWord);
  uint8_t page[kPage];
  for (uint64_t untouched = 0; untouched < layout::kStackSize; untouched += kPage) {
    engine_->guest_.read(layout::kStackBase + untouched, page, kPage);
    size_t at = 0;
    for (uint64_t word = 0; at + sizeof word <= kPage; at += sizeof word) {
      std::memcpy(&word, page + at, sizeof word);
      if (word != fillWord) break;
    }
    while (at < kPage && page[at] == layout::kStackFill) ++at;
    if (at < kPage) return layout::kStackSize - untouched - at;
  }
  return 0;
}

}  // namespace emu
