// The image's functions by address, read from its PDB without the line tables: what naming
// a place by its function needs ("PublishDataBlock+0x129"), at a small part of the cost of
// reading the source lines (SourceLines.h). It reads the container's directory, the PDB's
// information and DBI streams, the copy of the image's section table and each module's
// symbol records, nothing else.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pdb {

struct FunctionSpan {
  std::string name;  // as the source spells it ("PublishDataBlock")
  uint32_t rva = 0, size = 0;
};

class FunctionIndex {
 public:
  // nullopt and a one-line reason in *error when the file is missing or not a PDB.
  static std::optional<FunctionIndex> open(const std::string& pdbPath, std::string* error);

  // Every function whose code lies in one of the image's executable sections, sorted by
  // rva; none overlaps the next. Where procedure records overlap, the one listed first in
  // the module that the section contributions give the address to wins.
  const std::vector<FunctionSpan>& functions() const { return functions_; }
  // The function holding `rva`, if any.
  const FunctionSpan* at(uint32_t rva) const;
  // The GUID the linker wrote into both the PDB and the image's CodeView record.
  const std::array<uint8_t, 16>& guid() const { return guid_; }

 private:
  std::vector<FunctionSpan> functions_;
  std::array<uint8_t, 16> guid_{};
};

// Names as the source spells them: the anonymous namespace's qualifier is noise in a report.
std::string plainName(std::string name);

}  // namespace pdb
