#include "pdb/FunctionIndex.h"

#include <algorithm>

#include "Msf.h"
#include "RegularFile.h"

namespace pdb {

namespace {

// The fixed streams, and what the DBI stream's header says where.
constexpr uint32_t kInfoStream = 1;
constexpr uint32_t kDbiStream = 3;
constexpr size_t kInfoGuid = 12;
constexpr size_t kDbiHeaderSize = 64;
constexpr size_t kDbiModulesSize = 24;  // the sizes of the substreams, from the modules' on
constexpr size_t kDbiDebugHeaderSize = 48, kDbiEcSize = 52;
constexpr size_t kDebugSectionHeaders = 5;  // the optional debug header's stream of the image's section table
constexpr uint16_t kNoStream = 0xFFFF;

// A module's record in the DBI stream: its symbol stream and how much of it is symbols.
constexpr size_t kModuleSymbolStream = 34, kModuleSymbolSize = 36, kModuleNames = 64;

constexpr uint32_t kContributionsV60 = 0xeffe0000 + 19970605, kContributionsV2 = 0xeffe0000 + 20140516;

constexpr size_t kSectionHeaderSize = 40, kSectionVirtualSize = 8, kSectionRva = 12, kSectionFlags = 36;
constexpr uint32_t kSectionExecutable = 0x20000000;

// Symbol records: a procedure and where its fields lie after the record's length and kind.
constexpr uint16_t kLocalProcedure = 0x110F, kGlobalProcedure = 0x1110;
constexpr size_t kProcEnd = 4, kProcCodeSize = 12, kProcCodeOffset = 28, kProcSegment = 32, kProcName = 35;
constexpr size_t kModuleSymbolsStart = 4;  // after the stream's signature

struct Section {
  uint32_t rva = 0, size = 0, flags = 0;
};

struct Procedure {
  uint16_t segment = 0;
  uint32_t offset = 0, size = 0;
  std::string name;
};

// Which module the linker gave each piece of the image: the first contribution to claim a
// range keeps it.
struct Contribution {
  uint32_t rva = 0, size = 0;
  uint16_t module = 0;
};

std::vector<Section> sectionTable(const Msf& msf, const ByteReader& dbi, size_t debugHeaderAt, size_t debugHeaderSize) {
  if (debugHeaderSize < (kDebugSectionHeaders + 1) * 2) throw MsfError("no copy of the image's section table");
  const auto index = dbi.read<uint16_t>(debugHeaderAt + kDebugSectionHeaders * 2);
  if (index == kNoStream) throw MsfError("no copy of the image's section table");
  const std::vector<uint8_t> bytes = msf.stream(index);
  const ByteReader table(bytes, "the section table");
  std::vector<Section> sections(bytes.size() / kSectionHeaderSize);
  for (size_t i = 0; i < sections.size(); ++i) {
    const size_t at = i * kSectionHeaderSize;
    sections[i] = {table.read<uint32_t>(at + kSectionRva), table.read<uint32_t>(at + kSectionVirtualSize),
                   table.read<uint32_t>(at + kSectionFlags)};
  }
  return sections;
}

std::vector<Contribution> contributions(const ByteReader& dbi, size_t at, size_t size,
                                        const std::vector<Section>& sections) {
  std::vector<Contribution> claimed;
  if (size < 4) return claimed;
  const auto version = dbi.read<uint32_t>(at);
  const size_t entry = version == kContributionsV2 ? 32 : version == kContributionsV60 ? 28 : 0;
  if (entry == 0) throw MsfError("section contributions of an unknown version");
  for (size_t off = at + 4; off + entry <= at + size; off += entry) {
    const auto section = dbi.read<uint16_t>(off);
    const auto offset = dbi.read<uint32_t>(off + 4);
    const auto length = dbi.read<uint32_t>(off + 8);
    if (length == 0 || section == 0 || section > sections.size()) continue;
    const Contribution piece{sections[section - 1].rva + offset, length, dbi.read<uint16_t>(off + 16)};
    const bool overlaps = std::any_of(claimed.begin(), claimed.end(), [&](const Contribution& c) {
      return piece.rva < c.rva + c.size && c.rva < piece.rva + piece.size;
    });
    if (!overlaps) claimed.push_back(piece);
  }
  return claimed;
}

// A module's procedures in the order its symbol stream lists them, nested scopes skipped.
std::vector<Procedure> procedures(const Msf& msf, uint16_t stream, uint32_t symbolBytes) {
  std::vector<Procedure> found;
  if (stream == kNoStream || symbolBytes <= kModuleSymbolsStart) return found;
  const std::vector<uint8_t> bytes = msf.stream(stream, symbolBytes);
  const ByteReader symbols(bytes, "a module's symbols");
  for (size_t at = kModuleSymbolsStart; at + 4 <= bytes.size();) {
    const auto length = symbols.read<uint16_t>(at);
    const auto kind = symbols.read<uint16_t>(at + 2);
    size_t next = at + 2 + length;
    if (length < 2) throw MsfError("a symbol record of no length");
    if (kind == kLocalProcedure || kind == kGlobalProcedure) {
      const size_t fields = at + 4;
      symbols.check(fields, kProcName);
      found.push_back({symbols.read<uint16_t>(fields + kProcSegment), symbols.read<uint32_t>(fields + kProcCodeOffset),
                       symbols.read<uint32_t>(fields + kProcCodeSize), plainName(symbols.string(fields + kProcName))});
      // Past the procedure's end record, so its nested scopes are not taken for procedures.
      const auto end = symbols.read<uint32_t>(fields + kProcEnd);
      if (end > at && end + 4 <= bytes.size()) next = end + 2 + symbols.read<uint16_t>(end);
    }
    at = next;
  }
  return found;
}

class Reader {
 public:
  explicit Reader(const std::string& path) : msf_(path) {}

  std::array<uint8_t, 16> guid() const {
    const std::vector<uint8_t> info = msf_.stream(kInfoStream, kInfoGuid + 16);
    ByteReader(info, "the information stream").check(kInfoGuid, 16);
    std::array<uint8_t, 16> guid{};
    std::copy_n(info.begin() + kInfoGuid, 16, guid.begin());
    return guid;
  }

  std::vector<FunctionSpan> functions() {
    readDbi();
    std::vector<FunctionSpan> spans;
    // The code a function at a time, as a debugger asks for the function of an address.
    // Where no function holds an address, none holds one before the next place where a
    // procedure or a contribution begins: the walk goes on from there, so a section of any
    // size costs a step per function.
    const std::vector<uint64_t> starts = boundaries();
    for (const Section& code : sections_) {
      if (!(code.flags & kSectionExecutable)) continue;
      const uint64_t end = std::min(uint64_t{code.rva} + code.size, uint64_t{1} << 32);  // rvas are 32 bits
      for (uint64_t rva = code.rva; rva < end;) {
        const FunctionSpan* function = functionAt(static_cast<uint32_t>(rva));
        if (!function) {
          auto next = std::upper_bound(starts.begin(), starts.end(), rva);
          rva = next == starts.end() ? end : *next;
          continue;
        }
        spans.push_back(*function);
        rva = uint64_t{function->rva} + function->size;
      }
    }
    std::stable_sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.rva < b.rva; });
    return spans;
  }

 private:
  void readDbi() {
    const std::vector<uint8_t> bytes = msf_.stream(kDbiStream);
    const ByteReader dbi(bytes, "the DBI stream");
    dbi.check(0, kDbiHeaderSize);
    // The substreams follow the header in this order; the header gives their sizes in another.
    const size_t modules = dbi.read<uint32_t>(kDbiModulesSize), contributed = dbi.read<uint32_t>(kDbiModulesSize + 4);
    size_t skipped = 0;  // the section map, the file names, the type servers and the EC names
    for (size_t field : {kDbiModulesSize + 8, kDbiModulesSize + 12, kDbiModulesSize + 16, kDbiEcSize})
      skipped += dbi.read<uint32_t>(field);
    const size_t debugHeader = dbi.read<uint32_t>(kDbiDebugHeaderSize);
    const size_t modulesAt = kDbiHeaderSize, contributedAt = modulesAt + modules;
    const size_t debugHeaderAt = contributedAt + contributed + skipped;
    dbi.check(debugHeaderAt, debugHeader);
    sections_ = sectionTable(msf_, dbi, debugHeaderAt, debugHeader);
    contributions_ = contributions(dbi, contributedAt, contributed, sections_);
    for (size_t off = modulesAt; off + kModuleNames <= modulesAt + modules;) {
      modules_.push_back(
          procedures(msf_, dbi.read<uint16_t>(off + kModuleSymbolStream), dbi.read<uint32_t>(off + kModuleSymbolSize)));
      // The module's name and its object's, then padding to four bytes.
      size_t names = off + kModuleNames;
      for (int i = 0; i < 2; ++i) names += dbi.string(names).size() + 1;
      off = (names + 3) & ~size_t{3};
    }
  }

  // Every rva where a procedure or a contribution begins, sorted.
  std::vector<uint64_t> boundaries() const {
    std::vector<uint64_t> starts;
    for (const Contribution& c : contributions_) starts.push_back(c.rva);
    for (const auto& module : modules_) {
      for (const Procedure& p : module) {
        if (p.segment != 0 && p.segment <= sections_.size())
          starts.push_back(uint64_t{sections_[p.segment - 1].rva} + p.offset);
      }
    }
    std::sort(starts.begin(), starts.end());
    return starts;
  }

  // The first procedure of the address's module that holds it, as a span.
  const FunctionSpan* functionAt(uint32_t rva) {
    auto claim = std::find_if(contributions_.begin(), contributions_.end(),
                              [&](const Contribution& c) { return rva >= c.rva && rva - c.rva < c.size; });
    if (claim == contributions_.end() || claim->module >= modules_.size()) return nullptr;
    for (const Procedure& p : modules_[claim->module]) {
      if (p.segment == 0 || p.segment > sections_.size()) continue;
      const uint64_t start = uint64_t{sections_[p.segment - 1].rva} + p.offset;
      if (rva >= start && rva - start < p.size) {
        found_ = {p.name, static_cast<uint32_t>(start), p.size};
        return &found_;
      }
    }
    return nullptr;
  }

  Msf msf_;
  std::vector<Section> sections_;
  std::vector<Contribution> contributions_;
  std::vector<std::vector<Procedure>> modules_;
  FunctionSpan found_;
};

}  // namespace

std::string plainName(std::string name) {
  static const std::string anonymous = "`anonymous namespace'::";
  for (size_t at; (at = name.find(anonymous)) != std::string::npos;) name.erase(at, anonymous.size());
  return name;
}

std::optional<FunctionIndex> FunctionIndex::open(const std::string& pdbPath, std::string* error) {
  if (!isRegularFile(pdbPath, error)) return std::nullopt;
  try {
    Reader reader(pdbPath);
    FunctionIndex index;
    index.guid_ = reader.guid();
    index.functions_ = reader.functions();
    return index;
  } catch (const MsfError& why) {
    if (error) *error = pdbPath + ": not a PDB (" + why.what() + ")";
    return std::nullopt;
  }
}

const FunctionSpan* FunctionIndex::at(uint32_t rva) const {
  auto it = std::upper_bound(functions_.begin(), functions_.end(), rva,
                             [](uint32_t at, const FunctionSpan& f) { return at < f.rva; });
  if (it == functions_.begin() || rva - std::prev(it)->rva >= std::prev(it)->size) return nullptr;
  return &*std::prev(it);
}

}  // namespace pdb
