// A guest address as a person reads it: the map's symbol and, with the image's PDB, the
// source line with the chain of inlined calls that led there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace emu {

struct SourceFrame {
  std::string function;
  std::string file;  // as the PDB names it
  uint32_t line = 0;
};

struct Place {
  uint64_t address = 0;
  std::optional<uint32_t> rva;      // only inside the image
  std::string symbol;               // "Function+0x12"; empty without a map or outside the image
  std::vector<SourceFrame> source;  // innermost first; empty without a PDB
  std::string text;                 // how reports and messages write the place
};

}  // namespace emu
