#include "emu/load/SmmLoad.h"

#include <fmt/format.h>

#include <map>
#include <memory>
#include <mutex>

namespace emu {

namespace {

// One read of each file per process: every scenario of a suite and every row of a fault
// matrix names places from the same file, and reading it costs more than a load.
template <typename Index>
std::shared_ptr<const Index> readOnce(const std::string& path, std::string* error) {
  struct Read {
    std::shared_ptr<const Index> index;
    std::string error;
  };
  static std::mutex mutex;
  static std::map<std::string, Read> read;
  const std::lock_guard<std::mutex> lock(mutex);
  auto it = read.find(path);
  if (it == read.end()) {
    Read entry;
    if (auto index = Index::open(path, &entry.error)) entry.index = std::make_shared<const Index>(std::move(*index));
    it = read.emplace(path, std::move(entry)).first;
  }
  if (error) *error = it->second.error;
  return it->second.index;
}

}  // namespace

std::shared_ptr<const pdb::SourceLines> sharedSourceLines(const std::string& path, std::string* error) {
  return readOnce<pdb::SourceLines>(path, error);
}

std::shared_ptr<const pdb::FunctionIndex> sharedFunctionIndex(const std::string& path, std::string* error) {
  return readOnce<pdb::FunctionIndex>(path, error);
}

const pdb::SourceLines* LoadEngine::sourceLines() const {
  // Null lines alone could mean "not asked yet" or "unreadable"; the flag tells them apart, so a
  // failure is not looked up again.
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
  if (!functionsRead_ && !pdbPath_.empty()) functions_ = sharedFunctionIndex(pdbPath_, nullptr);
  functionsRead_ = true;
  if (functions_) {
    const auto rva = static_cast<uint32_t>(address - base);
    if (const pdb::FunctionSpan* function = functions_->at(rva)) {
      const uint32_t offset = rva - function->rva;
      return function->name + (offset ? fmt::format("+{:#x}", offset) : "");
    }
  }
  return symbols_ ? symbols_->describe(address) : "";
}

const std::vector<SourceFrame>& Place::source() const {
  if (source_) return *source_;
  source_.emplace();
  if (pdbPath_.empty() || !lineRva_) return *source_;
  if (auto lines = sharedSourceLines(pdbPath_, nullptr)) {
    for (const auto& at : lines->at(*lineRva_)) source_->push_back({at.function, at.file, at.line});
  }
  return *source_;
}

const std::string& Place::text() const {
  if (text_) return *text_;
  std::vector<pdb::SourceLocation> frames;
  for (const SourceFrame& frame : source()) frames.push_back({frame.function, frame.file, frame.line});
  const std::string line = pdb::describe(frames);
  text_ = line.empty() ? head_ : head_ + " at " + line;
  return *text_;
}

Place SmmLoad::place(uint64_t address) const {
  std::optional<uint32_t> rva;
  if (address >= imageBase() && address - imageBase() < image().sizeOfImage())
    rva = static_cast<uint32_t>(address - imageBase());
  Place place(engine_->guest_.named(address), rva, engine_->pdbPath_);
  place.address = address;
  place.rva = rva;
  if (rva) place.symbol = engine_->symbolText(address);
  return place;
}

// A call is named by its return address and the source line of its last byte.
Place SmmLoad::callerPlace(uint64_t returnAddress) const {
  const uint64_t call = returnAddress ? returnAddress - 1 : 0;
  std::optional<uint32_t> rva;
  if (call >= imageBase() && call - imageBase() < image().sizeOfImage())
    rva = static_cast<uint32_t>(call - imageBase());
  Place place(engine_->guest_.named(returnAddress), rva, engine_->pdbPath_);
  place.address = returnAddress;
  if (rva) {
    place.rva = *rva + 1;
    place.symbol = engine_->symbolText(returnAddress);
  }
  return place;
}

}  // namespace emu
