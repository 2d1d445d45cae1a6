/*
 * Turns the text of a linker map into two lookup tables, offset to name and name to offset, and
 * answers address queries from them. Each line goes through the word splitter and a strict hex
 * parser, and symbols are kept as full addresses until the whole text is read, because the
 * preferred base they are measured from may come after them. The tables hold offsets from that
 * preferred base, while queries work from the load base, so the same tables serve wherever the
 * image is placed.
 */
#include "emu/SymbolMap.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <string_view>
#include <vector>

#include "emu/InputFile.h"
#include "emu/LoadError.h"

namespace emu {

namespace {

constexpr uint64_t kMaxMapFileSize = 64ull << 20;

// Exactly `digits` hexadecimal digits (any count when 0), as the map prints addresses.
std::optional<uint64_t> hexField(std::string_view text, size_t digits = 0) {
  if (text.empty() || (digits != 0 && text.size() != digits)) return std::nullopt;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // from_chars stops at the first character that is no hex digit, so the end check is what refuses
  // "12G4", and also "0x10", which would otherwise read as 0.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The whitespace-separated words of a line, one at a time.
class Words {
 public:
  explicit Words(std::string_view text) : rest_(text) {}
  std::optional<std::string_view> next() {
    constexpr std::string_view kSpace = " \t\n\v\f\r";
    const size_t begin = rest_.find_first_not_of(kSpace);
    if (begin == std::string_view::npos) return std::nullopt;
    // The last word on a line has no space after it; clamping npos to the length keeps
    // remove_prefix within the view.
    const size_t end = std::min(rest_.find_first_of(kSpace, begin), rest_.size());
    const std::string_view word = rest_.substr(begin, end - begin);
    rest_.remove_prefix(end);
    return word;
  }

 private:
  std::string_view rest_;
};

}  // namespace

SymbolMap SymbolMap::fromFile(const std::string& path) {
  const std::vector<uint8_t> bytes = readInputFile(path, "map file", kMaxMapFileSize);
  return parse(std::string(bytes.begin(), bytes.end()));
}

// Lines of interest:
//   " Preferred load address is 0000000180000000"
//   " 0001:0000000b       _ModuleEntryPoint          000000018000100b f   Orvalisk.obj"
SymbolMap SymbolMap::parse(const std::string& text) {
  static constexpr std::string_view kPreferred = "Preferred load address is ";
  SymbolMap map;
  bool havePreferred = false;
  // The names are views into `text`, so they are good only during this call.
  std::vector<std::pair<std::string_view, uint64_t>> found;
  for (std::string_view rest = text; !rest.empty();) {
    const size_t newline = rest.find('\n');
    const std::string_view line = rest.substr(0, newline);
    // A last line without a newline consumes all that is left, which ends the loop.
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
    // Each declarator is evaluated in full before the next, so the three calls take the words in
    // order. Words after the third, such as the flag and the object file, are ignored.
    const auto location = fields.next(), name = fields.next(), address = fields.next();
    if (!address) continue;
    // Thirteen characters are four digits, a colon and eight digits, as in "0001:0000000b". The
    // size test comes first so that the index and the substrings stay in range.
    if (location->size() != 13 || (*location)[4] != ':' || !hexField(location->substr(0, 4)) ||
        !hexField(location->substr(5))) {
      continue;
    }
    if (auto value = hexField(*address, 16)) found.emplace_back(*name, *value);
  }
  if (!havePreferred || found.empty()) throw LoadError("map file holds no preferred load address or no symbols");
  for (const auto& [name, address] : found) {
    if (address < map.preferredBase_) continue;  // absolute symbols (0000:...) name no code
    // With a preferred base of 0x180000000, the address 0x18000100b becomes 0x100b.
    const auto rva = static_cast<uint32_t>(address - map.preferredBase_);
    map.byRva_.emplace(rva, name);  // the first name at an address wins (folded functions)
    map.byName_.emplace(std::string(name), rva);
  }
  map.loadBase_ = map.preferredBase_;
  // Until a rebase supplies the real image size, the range ends just past the last symbol: a last
  // offset of 0x100b gives 0x100c.
  map.imageSize_ = map.byRva_.empty() ? 0 : map.byRva_.rbegin()->first + 1;
  return map;
}

std::optional<uint64_t> SymbolMap::address(const std::string& name) const {
  auto it = byName_.find(name);
  if (it == byName_.end()) return std::nullopt;
  return loadBase_ + it->second;
}

std::string SymbolMap::describe(uint64_t address) const {
  // The lower bound is tested first because the unsigned subtraction would wrap for an address
  // below the base.
  if (address < loadBase_ || address - loadBase_ >= imageSize_) return {};
  const auto rva = static_cast<uint32_t>(address - loadBase_);
  // upper_bound finds the first symbol past the address, so the one before it is the nearest at or
  // below. With symbols at 0x1000 and 0x100b, offset 0x1010 is described as the second one "+0x5".
  auto it = byRva_.upper_bound(rva);
  if (it == byRva_.begin()) return {};
  --it;
  const uint32_t offset = rva - it->first;
  if (offset == 0) return it->second;
  return fmt::format("{}+{:#x}", it->second, offset);
}

}  // namespace emu
