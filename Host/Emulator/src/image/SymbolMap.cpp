#include "emu/image/SymbolMap.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <string_view>
#include <vector>

#include "emu/base/InputFile.h"
#include "emu/base/LoadError.h"

namespace emu {

namespace {

constexpr uint64_t kMaxMapFileSize = 64ull << 20;

// Exactly `digits` hexadecimal digits (any count when 0), as the map prints addresses.
std::optional<uint64_t> hexField(std::string_view text, size_t digits = 0) {
  if (text.empty() || (digits != 0 && text.size() != digits)) return std::nullopt;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The whitespace-separated words of a line, one at a time.
class Words {
 public:
  explicit Words(std::string_view text) : rest_(text) {}
  std::optional<std::string_view> next() {
    size_t begin = 0;
    while (begin < rest_.size() && space(rest_[begin])) ++begin;
    if (begin == rest_.size()) return std::nullopt;
    size_t end = begin;
    while (end < rest_.size() && !space(rest_[end])) ++end;
    const std::string_view word = rest_.substr(begin, end - begin);
    rest_.remove_prefix(end);
    return word;
  }

 private:
  static bool space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }  // as the C locale's isspace

  std::string_view rest_;
};

}  // namespace

SymbolMap SymbolMap::fromFile(const std::string& path) {
  const std::vector<uint8_t> bytes = readInputFile(path, "map file", kMaxMapFileSize);
  return parse(std::string(bytes.begin(), bytes.end()));
}

namespace {

// Sorted by `key`, the first of equal keys kept: the order the map file gives them in.
template <class Symbols, class Key>
void sortUnique(Symbols& symbols, Key key) {
  std::stable_sort(symbols.begin(), symbols.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
  symbols.erase(
      std::unique(symbols.begin(), symbols.end(), [&](const auto& a, const auto& b) { return key(a) == key(b); }),
      symbols.end());
}

}  // namespace

// Lines of interest:
//   " Preferred load address is 0000000180000000"
//   " 0001:0000000b       _ModuleEntryPoint          000000018000100b f   Orvalisk.obj"
SymbolMap SymbolMap::parse(const std::string& source) {
  static constexpr std::string_view kPreferred = "Preferred load address is ";
  SymbolMap map;
  map.text_ = std::make_shared<const std::string>(source);
  bool havePreferred = false;
  std::vector<std::pair<std::string_view, uint64_t>> found;
  for (std::string_view rest = *map.text_; !rest.empty();) {
    const size_t newline = rest.find('\n');
    const std::string_view line = rest.substr(0, newline);
    rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
    if (auto at = line.find(kPreferred); at != std::string_view::npos) {
      // More digits than 64 bits hold is no address: from_chars refuses it as out of range.
      const auto value = Words(line.substr(at + kPreferred.size())).next();
      if (auto base = value ? hexField(*value) : std::nullopt) {
        map.preferredBase_ = *base;
        havePreferred = true;
      }
      continue;
    }
    Words fields(line);
    const auto location = fields.next(), name = fields.next(), address = fields.next();
    if (!address) continue;
    if (location->size() != 13 || (*location)[4] != ':' || !hexField(location->substr(0, 4)) ||
        !hexField(location->substr(5))) {
      continue;
    }
    if (auto value = hexField(*address, 16)) found.emplace_back(*name, *value);
  }
  if (!havePreferred || found.empty()) throw LoadError("map file holds no preferred load address or no symbols");
  for (const auto& [name, address] : found) {
    if (address < map.preferredBase_) continue;  // absolute symbols (0000:...) name no code
    map.byRva_.push_back({static_cast<uint32_t>(address - map.preferredBase_), name});
  }
  map.byName_ = map.byRva_;
  sortUnique(map.byRva_, [](const Symbol& s) { return s.rva; });  // folded functions: the first name wins
  sortUnique(map.byName_, [](const Symbol& s) { return s.name; });
  map.loadBase_ = map.preferredBase_;
  map.imageSize_ = map.byRva_.empty() ? 0 : map.byRva_.back().rva + 1;
  return map;
}

std::optional<uint64_t> SymbolMap::address(const std::string& name) const {
  auto it = std::lower_bound(byName_.begin(), byName_.end(), std::string_view(name),
                             [](const Symbol& s, std::string_view n) { return s.name < n; });
  if (it == byName_.end() || it->name != name) return std::nullopt;
  return loadBase_ + it->rva;
}

std::string SymbolMap::describe(uint64_t address) const {
  if (address < loadBase_ || address - loadBase_ >= imageSize_) return {};
  const auto rva = static_cast<uint32_t>(address - loadBase_);
  auto it = std::upper_bound(byRva_.begin(), byRva_.end(), rva, [](uint32_t r, const Symbol& s) { return r < s.rva; });
  if (it == byRva_.begin()) return {};
  --it;
  const uint32_t offset = rva - it->rva;
  if (offset == 0) return std::string(it->name);
  return fmt::format("{}+{:#x}", it->name, offset);
}

}  // namespace emu
