// The image's source lines and functions, read from its PDB.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pdb {

// One frame of a place in the image.
struct SourceLocation {
  std::string function;  // "ReadSidebandBar0"
  std::string file;      // as the PDB names it
  uint32_t line = 0;
};

// One line-table entry: `size` bytes from `rva` belong to `file`:`line` (0: no source line).
struct LineRange {
  uint32_t rva = 0, size = 0;
  std::string file;
  uint32_t line = 0;
};

// One function as the image holds it (its out-of-line body, not the places it was inlined).
struct FunctionRange {
  std::string name;
  uint32_t rva = 0, size = 0;
  std::string file;
  uint32_t line = 0;
};

class SourceLines {
 public:
  // nullopt and a one-line reason in *error when the file is missing or not a PDB.
  static std::optional<SourceLines> open(const std::string& pdbPath, std::string* error);

  SourceLines(SourceLines&&) noexcept;
  SourceLines& operator=(SourceLines&&) noexcept;
  ~SourceLines();

  // The place of the instruction at `rva`, innermost first: the inlined callee's line, then
  // each caller's call site. Empty where no function covers `rva`.
  std::vector<SourceLocation> at(uint32_t rva) const;
  // The GUID the linker wrote into both the PDB and the image's CodeView record: a PDB
  // describes only the image whose record carries the same one.
  const std::array<uint8_t, 16>& guid() const { return guid_; }
  // Every line-table entry and every function of the image, sorted by rva.
  const std::vector<LineRange>& lines() const { return lines_; }
  const std::vector<FunctionRange>& functions() const { return functions_; }

 private:
  struct Session;
  explicit SourceLines(std::unique_ptr<Session> session);
  // Records the line-table entries that start in [rva, rva + size), and the first real line as
  // the function's own.
  void addLines(uint32_t rva, uint32_t size, FunctionRange* function = nullptr);

  std::unique_ptr<Session> session_;
  std::vector<LineRange> lines_;
  std::vector<FunctionRange> functions_;
  std::array<uint8_t, 16> guid_{};
};

// "IoWrite32 (IoLibX64.cpp:42), inlined in ReadSidebandBar0 (PlatformHookLib.cpp:37)"
std::string describe(const std::vector<SourceLocation>& frames);

}  // namespace pdb
