#include "emu/load/SmmLoad.h"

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

Place SmmLoad::place(uint64_t address) const {
  Place place;
  place.address = address;
  if (address >= imageBase() && address - imageBase() < image().sizeOfImage()) {
    place.rva = static_cast<uint32_t>(address - imageBase());
    if (symbols()) place.symbol = symbols()->describe(address);
  }
  place.source = sourceFrames(engine_->sourceLines(), place.rva);
  place.text = where(address);
  return place;
}

}  // namespace emu
