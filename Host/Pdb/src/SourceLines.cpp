#include "pdb/SourceLines.h"

#include <algorithm>
#include <filesystem>

#include "RegularFile.h"
#include "pdb/FunctionIndex.h"

#include <llvm/DebugInfo/PDB/ConcreteSymbolEnumerator.h>
#include <llvm/DebugInfo/PDB/IPDBEnumChildren.h>
#include <llvm/DebugInfo/PDB/IPDBLineNumber.h>
#include <llvm/DebugInfo/PDB/IPDBRawSymbol.h>
#include <llvm/DebugInfo/PDB/IPDBSession.h>
#include <llvm/DebugInfo/PDB/IPDBSourceFile.h>
#include <llvm/DebugInfo/PDB/Native/DbiStream.h>
#include <llvm/DebugInfo/PDB/Native/InfoStream.h>
#include <llvm/DebugInfo/PDB/Native/NativeSession.h>
#include <llvm/DebugInfo/PDB/Native/PDBFile.h>
#include <llvm/DebugInfo/PDB/PDB.h>
#include <llvm/DebugInfo/PDB/PDBSymbolExe.h>
#include <llvm/Object/COFF.h>
#include <llvm/Support/Error.h>

namespace pdb {

// Defined here so the header needs no LLVM types. The constructor, moves and destructor below are
// in this file for the same reason: unique_ptr needs the complete type to delete it.
struct SourceLines::Session {
  std::unique_ptr<llvm::pdb::IPDBSession> pdb;

  std::string fileName(uint32_t fileId) const {
    auto file = pdb->getSourceFileById(fileId);
    return file ? file->getFileName() : std::string();
  }
  // The first line-table entry of `rva` in `lines`, if any.
  std::optional<SourceLocation> firstLine(llvm::pdb::IPDBEnumLineNumbers* lines) const {
    // Callers pass the raw result of a query, so null and empty both mean no line.
    if (!lines || lines->getChildCount() == 0) return std::nullopt;
    auto line = lines->getNext();
    if (!line) return std::nullopt;
    // The function name stays empty here; at() fills it in, since only it knows which frame the
    // line belongs to.
    return SourceLocation{{}, fileName(line->getSourceFileId()), line->getLineNumber()};
  }
};

namespace {

struct CodeRange {
  uint32_t rva = 0, size = 0;
};

// The image's executable sections, as the PDB's copy of the section table gives them.
std::vector<CodeRange> codeSections(llvm::pdb::IPDBSession& session) {
  std::vector<CodeRange> ranges;
  // The downcast holds because open() loads with the Native reader type only.
  auto& native = static_cast<llvm::pdb::NativeSession&>(session);
  auto dbi = native.getPDBFile().getPDBDbiStream();
  if (!dbi) {
    // An LLVM error must be consumed before it is destroyed, or checked builds abort. With no
    // ranges, open() still succeeds but both tables stay empty.
    llvm::consumeError(dbi.takeError());
    return ranges;
  }
  for (const auto& section : dbi->getSectionHeaders())
    if (section.Characteristics & llvm::COFF::IMAGE_SCN_MEM_EXECUTE)
      ranges.push_back({section.VirtualAddress, section.VirtualSize});
  return ranges;
}

}  // namespace

SourceLines::SourceLines(std::unique_ptr<Session> session) : session_(std::move(session)) {}
SourceLines::SourceLines(SourceLines&&) noexcept = default;
SourceLines& SourceLines::operator=(SourceLines&&) noexcept = default;
SourceLines::~SourceLines() = default;

std::optional<SourceLines> SourceLines::open(const std::string& pdbPath, std::string* error) {
  if (!isRegularFile(pdbPath, error)) return std::nullopt;
  auto session = std::make_unique<Session>();
  if (llvm::Error failed = llvm::pdb::loadDataForPDB(llvm::pdb::PDB_ReaderType::Native, pdbPath, session->pdb)) {
    // LLVM's reason, where it gives one ("Success" for a file that is no MSF container).
    const std::string why = llvm::toString(std::move(failed));
    if (error) *error = pdbPath + ": not a PDB" + (why.empty() || why == "Success" ? "" : " (" + why + ")");
    return std::nullopt;
  }
  SourceLines result(std::move(session));
  auto& pdb = *result.session_->pdb;
  auto info = static_cast<llvm::pdb::NativeSession&>(pdb).getPDBFile().getPDBInfoStream();
  if (!info) {
    llvm::consumeError(info.takeError());
    if (error) *error = pdbPath + ": not a PDB (no information stream)";
    return std::nullopt;
  }
  const llvm::codeview::GUID guid = info->getGuid();
  std::copy(std::begin(guid.Guid), std::end(guid.Guid), result.guid_.begin());
  // The native reader lists functions by address only: walk the code a function at a time.
  // Code outside every function (assembly without procedure records) keeps its lines.
  for (const CodeRange& code : codeSections(pdb)) {
    uint32_t gap = code.rva;
    for (uint32_t rva = code.rva; rva < code.rva + code.size;) {
      auto function = pdb.findSymbolByRVA(rva, llvm::pdb::PDB_SymType::Function);
      uint32_t start = function ? function->getRawSymbol().getRelativeVirtualAddress() : 0;
      uint32_t size = function ? static_cast<uint32_t>(function->getRawSymbol().getLength()) : 0;
      if (!function || start + size <= rva) {
        ++rva;
        continue;
      }
      if (start > gap) result.addLines(gap, start - gap);
      result.functions_.push_back({plainName(function->getRawSymbol().getName()), start, size, {}, 0});
      result.addLines(start, size, &result.functions_.back());
      rva = gap = start + size;
    }
    if (code.rva + code.size > gap) result.addLines(gap, code.rva + code.size - gap);
  }
  auto byRva = [](const auto& a, const auto& b) { return a.rva < b.rva; };
  std::stable_sort(result.lines_.begin(), result.lines_.end(), byRva);
  std::stable_sort(result.functions_.begin(), result.functions_.end(), byRva);
  return result;
}

void SourceLines::addLines(uint32_t rva, uint32_t size, FunctionRange* function) {
  auto lines = session_->pdb->findLineNumbersByRVA(rva, size);
  if (!lines) return;
  while (auto line = lines->getNext()) {
    uint32_t start = line->getRelativeVirtualAddress();
    // The range is half-open: for 0x1010 and size 0x20, an entry at 0x1030 is left to the next
    // range, which keeps neighbouring queries from recording it twice.
    if (start < rva || start >= rva + size) continue;  // the query answers whole line blocks
    lines_.push_back({start, line->getLength(), session_->fileName(line->getSourceFileId()), line->getLineNumber()});
    if (function && function->line == 0 && line->getLineNumber() != 0) {
      function->file = lines_.back().file;
      function->line = line->getLineNumber();
    }
  }
}

std::vector<SourceLocation> SourceLines::at(uint32_t rva) const {
  std::vector<SourceLocation> frames;
  auto& pdb = *session_->pdb;
  auto symbol = pdb.findSymbolByRVA(rva, llvm::pdb::PDB_SymType::Function);
  if (!symbol) return frames;
  // Each inline site covering rva, innermost first, with the inlinee's line there. The
  // native reader answers these by virtual address only.
  uint64_t va = pdb.getLoadAddress() + rva;
  if (auto inlined = symbol->getRawSymbol().findInlineFramesByVA(va)) {
    while (auto frame = inlined->getNext()) {
      // The query covers one byte, so the first entry is the one for this address. A frame without
      // a line ends the inlined part, and the outer function is still appended below.
      auto line = session_->firstLine(frame->getRawSymbol().findInlineeLinesByVA(va, 1).get());
      if (!line) break;
      line->function = plainName(frame->getRawSymbol().getName());
      frames.push_back(std::move(*line));
    }
  }
  // The outermost function's own line: the line table's entry, the call site of any inline.
  SourceLocation outer = session_->firstLine(pdb.findLineNumbersByRVA(rva, 1).get()).value_or(SourceLocation{});
  outer.function = plainName(symbol->getRawSymbol().getName());
  frames.push_back(std::move(outer));
  return frames;
}

std::string describe(const std::vector<SourceLocation>& frames) {
  std::string text;
  for (size_t i = 0; i < frames.size(); ++i) {
    const auto& frame = frames[i];
    if (i > 0) text += ", inlined in ";
    text += frame.function.empty() ? "?" : frame.function;
    // Only the last path component is printed. A frame with nothing known reads "? (:0)", and an
    // empty list gives an empty string.
    text += " (" + std::filesystem::path(frame.file).filename().string() + ":" + std::to_string(frame.line) + ")";
  }
  return text;
}

}  // namespace pdb
