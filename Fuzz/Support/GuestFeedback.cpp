#include "Support/GuestFeedback.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>

#include "emu/engine/BlockCoverage.h"
#include "emu/load/SmmLoad.h"
#include "emu/report/Lcov.h"
#include "pdb/SourceLines.h"

namespace {

// A power of two, a few times the image's transitions so that few of them share a counter.
constexpr size_t kGuestEdgeSlots = 1 << 14;

}  // namespace

// libFuzzer reads this section as counters of its own and clears it before each input.
extern "C" {
[[gnu::used, gnu::section("__libfuzzer_extra_counters")]] uint8_t orvaliskGuestEdges[kGuestEdgeSlots];
}

namespace fuzz {

namespace {

const char* environment(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

class GuestFeedback : public emu::BlockObserver {
 public:
  GuestFeedback(const emu::PeImage& image, std::string pdbPath)
      : image_(image),
        pdbPath_(std::move(pdbPath)),
        steer_(!environment("ORVALISK_GUEST_FEEDBACK") || std::string(environment("ORVALISK_GUEST_FEEDBACK")) != "0") {
    if (environment("ORVALISK_COVERAGE") || environment("ORVALISK_GUEST_EDGES"))
      record_.emplace(emu::layout::kImageBase, image.sizeOfImage());
  }

  void beginCall() override {
    previous_ = 0;
    if (record_) record_->beginCall();
  }
  void block(uint64_t address, uint32_t size) override {
    if (record_) record_->block(address, size);
    edge(address, size, 1);
  }
  void repeatBlock(uint64_t address, uint32_t size, uint64_t times) override {
    if (times == 0) return;
    if (record_) record_->repeatBlock(address, size, times);
    edge(address, size, 1);
    if (times > 1) edge(address, size, times - 1);  // each from the block's own end
  }
  void endCall() override {
    if (record_) record_->endCall();
  }

  // The edge into the block at `address`, taken `times` times (counters stop at 255).
  void edge(uint64_t address, uint32_t size, uint64_t times) {
    if (!steer_) return;
    // Blocks outside the image (the service stubs) are no edges of the driver's.
    const uint64_t rva = address - emu::layout::kImageBase;
    if (rva >= image_.sizeOfImage()) {
      previous_ = 0;
      return;
    }
    const uint64_t hash = (previous_ * 0x9E3779B97F4A7C15ull) ^ (rva * 0xC2B2AE3D27D4EB4Full);
    uint8_t& counter = orvaliskGuestEdges[(hash >> 40) & (kGuestEdgeSlots - 1)];
    counter = static_cast<uint8_t>(std::min<uint64_t>(0xFF, counter + times));
    previous_ = rva + size;
  }

  // At exit: the tracefile and the figures, when asked for.
  void report() const {
    if (!record_) return;
    if (const char* path = environment("ORVALISK_GUEST_EDGES")) {
      std::ofstream out(path, std::ios::trunc);
      for (const auto& [edge, count] : record_->edges()) out << edge.fromEnd << " " << edge.to << "\n";
    }
    const char* path = environment("ORVALISK_COVERAGE");
    if (!path) return;
    std::string error;
    auto lines = pdb::SourceLines::open(pdbPath_, &error);
    if (!lines) {
      std::fprintf(stderr, "guest coverage: %s\n", error.c_str());
      return;
    }
    std::string text;
    try {
      emu::checkPdbMatches(image_, *lines, pdbPath_);
      text = emu::lcovText(*record_, image_, *lines, ORVALISK_SOURCE_ROOT, "fuzz_image_load");
      emu::writeLcovFile(path, text);
    } catch (const std::exception& failure) {
      std::fprintf(stderr, "guest coverage: %s\n", failure.what());
      return;
    }
    size_t found = 0, hit = 0;
    for (size_t at = 0; (at = text.find("\nDA:", at)) != std::string::npos; ++at) {
      ++found;
      hit += text.compare(text.find(',', at) + 1, 2, "0\n") != 0;
    }
    std::fprintf(stderr, "guest coverage: %zu edges, %zu blocks, %zu/%zu lines\n", record_->edges().size(),
                 record_->blocks().size(), hit, found);
  }

 private:
  const emu::PeImage image_;  // its own copy: the target renews its engine
  std::string pdbPath_;
  bool steer_;
  std::optional<emu::BlockCoverage> record_;
  uint64_t previous_ = 0;
};

GuestFeedback* shared = nullptr;

}  // namespace

emu::BlockObserver* guestFeedback(const emu::PeImage& image, const std::string& pdbPath) {
  if (!shared) {
    shared = new GuestFeedback(image, pdbPath);
    std::atexit([] { shared->report(); });
  }
  return shared;
}

}  // namespace fuzz
