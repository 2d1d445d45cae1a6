#include "emu/report/Lcov.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "emu/base/LoadError.h"
#include "emu/base/OutputFile.h"
#include "emu/report/Branches.h"

namespace emu {

namespace fs = std::filesystem;

std::string findSource(const std::string& root, const std::string& pdbFile) {
  std::error_code error;
  const fs::path path(pdbFile);
  const fs::path base = fs::weakly_canonical(root, error);
  auto inTree = [&](const fs::path& candidate) {
    if (!fs::is_regular_file(candidate, error)) return false;
    // Canonical paths resolve links and "..", so a candidate that ends up outside the root is
    // refused even if its spelling starts inside it.
    const auto relative = fs::weakly_canonical(candidate, error).lexically_relative(base);
    return !relative.empty() && *relative.begin() != "..";
  };
  if (path.is_absolute() && inTree(path)) return fs::weakly_canonical(path, error).string();
  std::vector<fs::path> parts(path.begin(), path.end());
  for (size_t skip = 0; skip < parts.size(); ++skip) {
    fs::path tail;
    for (size_t i = skip; i < parts.size(); ++i) tail /= parts[i];
    // Joining an absolute path with / would discard the directory on the left, so such a tail
    // cannot be looked up under the root.
    if (tail.is_absolute()) continue;
    for (const fs::path& under : {base, base / "Module"}) {
      if (inTree(under / tail)) return fs::weakly_canonical(under / tail, error).string();
    }
  }
  return {};
}

namespace {

struct FunctionKey {
  std::string file, name;
  bool operator<(const FunctionKey& o) const { return std::tie(file, name) < std::tie(o.file, o.name); }
};
struct FunctionFacts {
  uint32_t line = 0;
  uint64_t count = 0;
};
// `site` is the RVA of the jump and tells apart several jumps on one line. `reached` is kept apart
// from the counts because a jump that never ran is reported differently from one with zero counts.
struct Branch {
  uint32_t line = 0, site = 0;
  bool reached = false;
  uint64_t taken = 0, notTaken = 0;
};
struct FileFacts {
  std::map<uint32_t, uint64_t> lines;
  std::map<std::string, FunctionFacts> functions;
  std::vector<Branch> branches;
};

// Caches both lookups, since addLines() asks once per code byte and findSource() goes to the file
// system. It keeps a reference to the line tables, which must outlive it. References returned by
// framesAt() survive later calls because map nodes do not move.
class Mapper {
 public:
  Mapper(const pdb::SourceLines& lines, const std::string& root) : lines_(lines), root_(root) {}

  // The source frames of every code byte the line tables cover, resolved to checkout paths.
  const std::vector<pdb::SourceLocation>& framesAt(uint32_t rva) {
    auto [it, fresh] = frames_.try_emplace(rva);
    if (fresh) {
      for (auto& frame : lines_.at(rva)) {
        // Frames without a line number, or whose file is not in the checkout, are dropped, so a
        // byte may end up with no frames at all.
        if (frame.line == 0) continue;
        frame.file = path(frame.file);
        if (!frame.file.empty()) it->second.push_back(std::move(frame));
      }
    }
    return it->second;
  }
  std::string path(const std::string& pdbFile) {
    auto [it, fresh] = paths_.try_emplace(pdbFile);
    // An empty result is cached too, so a file outside the checkout is searched for once.
    if (fresh) it->second = findSource(root_, pdbFile);
    return it->second;
  }

 private:
  const pdb::SourceLines& lines_;
  std::string root_;
  std::map<uint32_t, std::vector<pdb::SourceLocation>> frames_;
  std::map<std::string, std::string> paths_;
};

}  // namespace

namespace {

using Files = std::map<std::string, FileFacts>;

// How often each byte of the image ran.
std::vector<uint64_t> byteRuns(const BlockCoverage& coverage, size_t size) {
  std::vector<uint64_t> runs(size, 0);
  for (const auto& [block, count] : coverage.blocks()) {
    // Counts add up where blocks overlap. A block at 0x10 of size 4 run 3 times and one at 0x12 of
    // size 2 run twice give 3, 3, 5, 5.
    for (uint32_t at = block.rva; at < block.rva + block.size && at < runs.size(); ++at) runs[at] += count;
  }
  return runs;
}

// Every byte a line-table entry covers makes the lines and functions of its frames
// executable, each counting its most-run byte.
void addLines(Files& files, Mapper& mapper, const pdb::SourceLines& lines, const std::vector<uint64_t>& runs) {
  for (const auto& range : lines.lines()) {
    for (uint32_t at = range.rva; at < range.rva + range.size && at < runs.size(); ++at) {
      for (const auto& frame : mapper.framesAt(at)) {
        FileFacts& file = files[frame.file];
        uint64_t& line = file.lines[frame.line];
        // The maximum, not the sum: a line compiled to ten bytes that each ran 5 times ran 5
        // times, not 50. Bytes that never ran still create the entry with 0, which marks the line
        // as executable but missed.
        line = std::max(line, runs[at]);
        FunctionFacts& function = file.functions[frame.function];
        function.count = std::max(function.count, runs[at]);
        // Until placeFunctions() knows better, the lowest line seen stands for the start of the
        // function; 0 means none seen yet.
        if (function.line == 0 || frame.line < function.line) function.line = frame.line;
      }
    }
  }
}

// An out-of-line function starts at its own first line and counts the runs of its entry
// (a loop inlined into its body runs more often than it is called); one whose entry never
// ran but whose inlined copies did keeps their count.
void placeFunctions(Files& files, Mapper& mapper, const pdb::SourceLines& lines, const std::vector<uint64_t>& runs) {
  for (const auto& function : lines.functions()) {
    // Looks up with find() and not [], so a function that addLines() did not record adds no empty
    // file or entry.
    auto file = files.find(mapper.path(function.file));
    if (file == files.end() || function.line == 0 || function.rva >= runs.size()) continue;
    auto found = file->second.functions.find(function.name);
    if (found == file->second.functions.end()) continue;
    found->second.line = function.line;
    // An entry run once around a loop run 100 times gives 1. An entry that never ran, with an
    // inlined copy run 7 times, keeps 7.
    if (runs[function.rva] > 0 || found->second.count == 0) found->second.count = runs[function.rva];
  }
}

// Every conditional jump of the image's functions, with the times the runs that reached it
// took it and went on past it (a jump ends its block: not taken goes on right after it).
void addBranches(Files& files, Mapper& mapper, const BlockCoverage& coverage, const std::vector<uint8_t>& code,
                 const pdb::SourceLines& lines, const std::vector<uint64_t>& runs) {
  std::map<std::pair<uint32_t, uint32_t>, uint64_t> transitions;
  // Summed, because blocks with different starts can end at the same address and go on to the same
  // place.
  for (const auto& [edge, count] : coverage.edges()) transitions[{edge.fromEnd, edge.to}] += count;
  auto times = [&](uint32_t from, uint32_t to) -> uint64_t {
    auto it = transitions.find({from, to});
    return it == transitions.end() ? 0 : it->second;
  };
  for (const ConditionalJump& jump : conditionalJumps(code, lines)) {
    const auto& frames = mapper.framesAt(jump.rva);
    if (frames.empty()) continue;
    // The end of the jump is both the `fromEnd` of its edges and the place reached when it is not
    // taken. A 2-byte jump at 0x100 to 0x110 counts edges 0x102 to 0x110 as taken and 0x102 to
    // 0x102 as not taken.
    const uint32_t next = jump.rva + jump.size;
    // A branch belongs to its first frame alone, while lines are credited to every frame. Indexing
    // runs is in range because it has the size of the code the jumps were decoded from.
    files[frames.front().file].branches.push_back(
        {frames.front().line, jump.rva, runs[jump.rva] > 0, times(next, jump.target), times(next, next)});
  }
}

std::string record(const std::string& testName, const std::string& path, const FileFacts& file) {
  std::string out = fmt::format("TN:{}\nSF:{}\n", testName, path);
  // The map is ordered by name, so the functions are sorted again by line, then by name, which
  // keeps the output stable between runs.
  std::vector<std::pair<uint32_t, std::string>> byLine;
  for (const auto& [name, facts] : file.functions) byLine.emplace_back(facts.line, name);
  std::sort(byLine.begin(), byLine.end());
  size_t hit = 0;
  for (const auto& [line, name] : byLine) out += fmt::format("FN:{},{}\n", line, name);
  for (const auto& [line, name] : byLine) {
    const uint64_t count = file.functions.at(name).count;
    hit += count > 0;
    out += fmt::format("FNDA:{},{}\n", count, name);
  }
  out += fmt::format("FNF:{}\nFNH:{}\n", byLine.size(), hit);
  std::vector<Branch> branches = file.branches;
  std::sort(branches.begin(), branches.end(),
            [](const Branch& a, const Branch& b) { return std::pair(a.line, a.site) < std::pair(b.line, b.site); });
  size_t branchesHit = 0;
  for (const Branch& branch : branches) {
    // "-": the jump never ran, so neither way was taken or not.
    auto count = [&](uint64_t n) { return branch.reached ? std::to_string(n) : std::string("-"); };
    out += fmt::format("BRDA:{},{},0,{}\nBRDA:{},{},1,{}\n", branch.line, branch.site, count(branch.taken), branch.line,
                       branch.site, count(branch.notTaken));
    // Each jump adds 0, 1 or 2 here against the 2 ways it adds to BRF.
    branchesHit += (branch.taken > 0) + (branch.notTaken > 0);
  }
  if (!branches.empty()) out += fmt::format("BRF:{}\nBRH:{}\n", 2 * branches.size(), branchesHit);
  size_t linesHit = 0;
  for (const auto& [line, count] : file.lines) {
    out += fmt::format("DA:{},{}\n", line, count);
    linesHit += count > 0;
  }
  return out + fmt::format("LF:{}\nLH:{}\nend_of_record\n", file.lines.size(), linesHit);
}

// The GUID of the image's CodeView ("RSDS") debug record, read from the image as laid out
// in memory, every offset checked against its size.
std::optional<std::array<uint8_t, 16>> codeViewGuid(const std::vector<uint8_t>& image) {
  auto u32 = [&](size_t at) -> std::optional<uint32_t> {
    if (at + 4 > image.size()) return std::nullopt;
    return uint32_t(image[at]) | uint32_t(image[at + 1]) << 8 | uint32_t(image[at + 2]) << 16 |
           uint32_t(image[at + 3]) << 24;
  };
  constexpr size_t kDebugDirectory = 6, kDirectoryEntry = 28, kCodeView = 2;
  const auto pe = u32(0x3C);
  if (!pe) return std::nullopt;
  const size_t directories = *pe + 24 + 112;  // PE32+: after the signature, file header and fixed fields
  const auto rva = u32(directories + 8 * kDebugDirectory), size = u32(directories + 8 * kDebugDirectory + 4);
  if (!rva || !size) return std::nullopt;
  for (size_t entry = *rva; entry + kDirectoryEntry <= size_t(*rva) + *size; entry += kDirectoryEntry) {
    const auto type = u32(entry + 12), data = u32(entry + 20);
    if (!type || !data || *type != kCodeView || *data + 20 > image.size()) continue;
    if (std::memcmp(image.data() + *data, "RSDS", 4) != 0) continue;
    std::array<uint8_t, 16> guid;
    std::copy_n(image.begin() + *data + 4, 16, guid.begin());
    return guid;
  }
  return std::nullopt;
}

}  // namespace

// Throws LoadError both when the image has no GUID to compare and when the GUIDs differ. Line
// tables of another build would put the counts on the wrong lines.
void checkPdbMatches(const PeImage& image, const pdb::SourceLines& lines, const std::string& pdbPath) {
  const auto guid = codeViewGuid(image.layout(image.preferredBase()));
  if (!guid) throw LoadError("the image has no CodeView record to match " + pdbPath + " against");
  if (*guid != lines.guid()) throw LoadError(pdbPath + " is another build's PDB: its GUID is not the image's");
}

std::string lcovText(const BlockCoverage& coverage, const PeImage& image, const pdb::SourceLines& lines,
                     const std::string& sourceRoot, const std::string& testName) {
  // Laid out as in memory, so RVAs from the coverage, the line tables and the jumps all index this
  // one vector directly.
  const std::vector<uint8_t> code = image.layout(image.preferredBase());
  const std::vector<uint64_t> runs = byteRuns(coverage, code.size());
  Mapper mapper(lines, sourceRoot);
  Files files;
  addLines(files, mapper, lines, runs);
  placeFunctions(files, mapper, lines, runs);
  addBranches(files, mapper, coverage, code, lines, runs);
  std::string out;
  for (const auto& [path, file] : files) out += record(testName, path, file);
  return out;
}

// A path that does not exist yet passes; an existing directory or device is refused.
void checkLcovTarget(const std::string& path) {
  std::error_code error;
  const auto status = fs::status(path, error);  // a link stands for its target
  if (fs::exists(status) && !fs::is_regular_file(status)) throw LoadError(path + ": not a regular file, left as it is");
}

void writeLcovFile(const std::string& path, const std::string& text) {
  checkLcovTarget(path);
  writeOutputFile(path, "--coverage", [&](std::ostream& out) { out << text; });
}

}  // namespace emu
