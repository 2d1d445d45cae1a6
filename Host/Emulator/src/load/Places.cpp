#include "emu/load/SmmLoad.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>

namespace emu {

// Once per process: every scenario of a suite and every row of a fault matrix names
// places from the same file, and reading it costs more than a load.
std::shared_ptr<const pdb::SourceLines> sharedSourceLines(const std::string& path, std::string* error) {
  struct Read {
    std::shared_ptr<const pdb::SourceLines> lines;
    std::string error;
  };
  static std::mutex mutex;
  static std::map<std::string, Read> read;
  const std::lock_guard<std::mutex> lock(mutex);
  auto it = read.find(path);
  if (it == read.end()) {
    Read entry;
    if (auto lines = pdb::SourceLines::open(path, &entry.error)) {
      entry.lines = std::make_shared<const pdb::SourceLines>(std::move(*lines));
    }
    it = read.emplace(path, std::move(entry)).first;
  }
  if (error) *error = it->second.error;
  return it->second.lines;
}

namespace {

std::vector<SourceFrame> sourceFrames(const pdb::SourceLines* lines, std::optional<uint32_t> rva) {
  std::vector<SourceFrame> frames;
  if (!lines || !rva) return frames;
  for (const auto& at : lines->at(*rva)) frames.push_back({at.function, at.file, at.line});
  return frames;
}

}  // namespace

const pdb::SourceLines* LoadEngine::sourceLines() const {
  if (!sourceLinesRead_ && !pdbPath_.empty()) sourceLines_ = sharedSourceLines(pdbPath_, nullptr);
  sourceLinesRead_ = true;
  return sourceLines_.get();
}

std::string LoadEngine::sourceText(uint64_t address) const {
  const uint64_t base = layout::kImageBase;
  const pdb::SourceLines* lines = sourceLines();
  if (!lines || address < base || address - base >= image_.sizeOfImage()) return "";
  return pdb::describe(lines->at(static_cast<uint32_t>(address - base)));
}

std::string LoadEngine::symbolText(uint64_t address) const {
  const uint64_t base = layout::kImageBase;
  if (address < base || address - base >= image_.sizeOfImage()) return "";
  if (const pdb::SourceLines* lines = sourceLines()) {
    const auto rva = static_cast<uint32_t>(address - base);
    const auto& functions = lines->functions();
    auto it = std::upper_bound(functions.begin(), functions.end(), rva,
                               [](uint32_t at, const pdb::FunctionRange& f) { return at < f.rva; });
    if (it != functions.begin() && rva - std::prev(it)->rva < std::prev(it)->size) {
      const uint32_t offset = rva - std::prev(it)->rva;
      return std::prev(it)->name + (offset ? fmt::format("+{:#x}", offset) : "");
    }
  }
  return symbols_ ? symbols_->describe(address) : "";
}

Place SmmLoad::place(uint64_t address) const {
  Place place;
  place.address = address;
  if (address >= imageBase() && address - imageBase() < image().sizeOfImage()) {
    place.rva = static_cast<uint32_t>(address - imageBase());
    place.symbol = engine_->symbolText(address);
  }
  place.source = sourceFrames(engine_->sourceLines(), place.rva);
  place.text = where(address);
  return place;
}

Place SmmLoad::callerPlace(uint64_t returnAddress) const {
  Place place = this->place(returnAddress ? returnAddress - 1 : 0);
  place.address = returnAddress;
  if (place.rva) {
    place.rva = *place.rva + 1;
    place.symbol = engine_->symbolText(returnAddress);
  }
  place.text = engine_->guest_.calledFrom(returnAddress);
  return place;
}

}  // namespace emu
