// A guest address as a person reads it: the function (from the PDB) or the map's symbol
// and, with the image's PDB, the source line with the chain of inlined calls that led there.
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

// The source line is looked up when a report first asks for it: most reports name places
// by symbol alone, and reading the PDB's line tables costs more than a load.
class Place {
 public:
  uint64_t address = 0;
  std::optional<uint32_t> rva;  // only inside the image
  std::string symbol;           // "Function+0x12"; empty without a map or outside the image

  Place() = default;
  // `head` is the address and its name as the text begins; `lineRva`, the place in the image
  // whose source line names it (a call is named by its last byte's); `pdbPath`, where that
  // line is read from (empty: no source lines).
  Place(std::string head, std::optional<uint32_t> lineRva, std::string pdbPath)
      : head_(std::move(head)), lineRva_(lineRva), pdbPath_(std::move(pdbPath)) {}

  // Innermost first; empty without a PDB.
  const std::vector<SourceFrame>& source() const;
  // How reports and messages write the place: "0x7f1001ec (Function+0x12) at Callee (File.cpp:42), inlined in ...".
  const std::string& text() const;

 private:
  std::string head_;
  std::optional<uint32_t> lineRva_;
  std::string pdbPath_;
  mutable std::optional<std::vector<SourceFrame>> source_;
  mutable std::optional<std::string> text_;
};

}  // namespace emu
