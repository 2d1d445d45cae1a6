#include "emu/load/SmmLoad.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

namespace emu {

namespace {

std::vector<SourceFrame> sourceFrames(const std::optional<pdb::SourceLines>& lines, std::optional<uint32_t> rva) {
  std::vector<SourceFrame> frames;
  if (!lines || !rva) return frames;
  for (const auto& at : lines->at(*rva)) frames.push_back({at.function, at.file, at.line});
  return frames;
}

}  // namespace

std::string LoadEngine::sourceText(uint64_t address) const {
  const uint64_t base = layout::kImageBase;
  if (!sourceLines_ || address < base || address - base >= image_.sizeOfImage()) return "";
  return pdb::describe(sourceLines_->at(static_cast<uint32_t>(address - base)));
}

std::string LoadEngine::symbolText(uint64_t address) const {
  const uint64_t base = layout::kImageBase;
  if (address < base || address - base >= image_.sizeOfImage()) return "";
  if (sourceLines_) {
    const auto rva = static_cast<uint32_t>(address - base);
    const auto& functions = sourceLines_->functions();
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

}  // namespace emu
