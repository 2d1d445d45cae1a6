// Symbols from the linker's map file (lld-link /map), so that a guest address reads as
// "Function+0x12".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace emu {

class SymbolMap {
 public:
  // Parses the "Publics by Value" and "Static symbols" tables; throws LoadError if the
  // file cannot be read or holds neither the preferred load address nor any symbol.
  static SymbolMap fromFile(const std::string& path);
  static SymbolMap parse(const std::string& text);

  // Where the image was loaded: symbol addresses move by base - preferred base, and only
  // addresses inside [base, base + imageSize) are named.
  void rebase(uint64_t base, uint32_t imageSize) {
    loadBase_ = base;
    imageSize_ = imageSize;
  }

  // The address of a symbol at the current base.
  std::optional<uint64_t> address(const std::string& name) const;
  // "Name+0x1c" for the nearest symbol at or below the address inside the image,
  // else an empty string.
  std::string describe(uint64_t address) const;
  size_t size() const { return byRva_.size(); }
  uint64_t preferredBase() const { return preferredBase_; }

 private:
  struct Symbol {
    uint32_t rva;
    std::string_view name;  // in text_
  };

  uint64_t preferredBase_ = 0;
  uint64_t loadBase_ = 0;
  uint32_t imageSize_ = 0;
  std::shared_ptr<const std::string> text_;  // the map file, which the names point into
  std::vector<Symbol> byRva_;                // by address, one name each (the first the map gives)
  std::vector<Symbol> byName_;               // by name, one address each (the first)
};

}  // namespace emu
