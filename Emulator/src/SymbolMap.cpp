#include "emu/SymbolMap.h"

#include <cstdio>
#include <fstream>
#include <vector>
#include <sstream>

#include "emu/PeImage.h"

namespace emu {

SymbolMap SymbolMap::fromFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw LoadError("cannot open map file " + path);
  std::stringstream text;
  text << in.rdbuf();
  return parse(text.str());
}

namespace {

bool isHex(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

}  // namespace

// Lines of interest:
//   " Preferred load address is 0000000180000000"
//   " 0001:0000000b       _ModuleEntryPoint          000000018000100b f   Orvalisk.obj"
SymbolMap SymbolMap::parse(const std::string& text) {
  static const std::string kPreferred = "Preferred load address is ";
  SymbolMap map;
  std::istringstream lines(text);
  std::string line;
  bool havePreferred = false;
  std::vector<std::pair<std::string, uint64_t>> found;
  while (std::getline(lines, line)) {
    if (auto at = line.find(kPreferred); at != std::string::npos) {
      std::istringstream rest(line.substr(at + kPreferred.size()));
      std::string value;
      rest >> value;
      if (isHex(value) && value.size() <= 16) {  // more digits than 64 bits hold is no address
        map.preferredBase_ = std::stoull(value, nullptr, 16);
        havePreferred = true;
      }
      continue;
    }
    std::istringstream fields(line);
    std::string location, name, address;
    if (!(fields >> location >> name >> address)) continue;
    if (location.size() != 13 || location[4] != ':' || !isHex(location.substr(0, 4)) || !isHex(location.substr(5))) {
      continue;
    }
    if (address.size() != 16 || !isHex(address)) continue;
    found.emplace_back(name, std::stoull(address, nullptr, 16));
  }
  if (!havePreferred || found.empty()) throw LoadError("map file holds no preferred load address or no symbols");
  for (const auto& [name, address] : found) {
    if (address < map.preferredBase_) continue;  // absolute symbols (0000:...) name no code
    const auto rva = static_cast<uint32_t>(address - map.preferredBase_);
    map.byRva_.emplace(rva, name);  // the first name at an address wins (folded functions)
    map.byName_.emplace(name, rva);
  }
  map.loadBase_ = map.preferredBase_;
  map.imageSize_ = map.byRva_.empty() ? 0 : map.byRva_.rbegin()->first + 1;
  return map;
}

std::optional<uint64_t> SymbolMap::address(const std::string& name) const {
  auto it = byName_.find(name);
  if (it == byName_.end()) return std::nullopt;
  return loadBase_ + it->second;
}

std::string SymbolMap::describe(uint64_t address) const {
  if (address < loadBase_ || address - loadBase_ >= imageSize_) return {};
  const auto rva = static_cast<uint32_t>(address - loadBase_);
  auto it = byRva_.upper_bound(rva);
  if (it == byRva_.begin()) return {};
  --it;
  const uint32_t offset = rva - it->first;
  if (offset == 0) return it->second;
  char text[24];
  std::snprintf(text, sizeof text, "+0x%x", offset);
  return it->second + text;
}

}  // namespace emu
