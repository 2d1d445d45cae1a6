#include "fwreport/Report.h"

#include "emu/base/Text.h"
#include "fwreport/Diagnosis.h"
#include "text/Hex.h"
#include "text/Printable.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <vector>

namespace fwreport {
namespace {

using nlohmann::json;
using text::hexUpper;

// A machine word of the emulator's report: a hex string (docs/report-schema.md); 0 when
// the key is missing or holds no such string.
uint64_t word(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return 0;
  const std::string& text = it->get_ref<const std::string&>();
  uint64_t value = 0;
  // The literal "0x" has to match before any digit is read: "0x1F" gives 31, but "1F" gives 0.
  return std::sscanf(text.c_str(), "0x%" SCNx64, &value) == 1 ? value : 0;
}

// Up to 12 bytes (24 hex digits) are shown whole; longer strings keep the first 8 bytes and the
// last 4. This is for display only: protocolRows compares the full strings, so a difference in the
// cut-out middle still counts.
std::string shortBytes(const std::string& bytes) {
  return bytes.size() <= 24 ? bytes : bytes.substr(0, 16) + "..." + bytes.substr(bytes.size() - 8);
}

// Rows are stored as finished text, and the same rows later feed the JSON form through
// ReportResult.
struct Table {
  std::vector<std::array<std::string, 4>> rows;
  void add(std::string what, std::string emulator, std::string real, std::string same) {
    rows.push_back({std::move(what), std::move(emulator), std::move(real), std::move(same)});
  }
  void print(std::ostream& out) const {
    // The starting widths are the lengths of the four header texts. Each width must be at least as
    // long as any cell in its column, header included, because the padding below is an unsigned
    // subtraction that would wrap to a huge count. Change these numbers together with the header.
    size_t width[4] = {4, 8, 13, 5};
    for (const auto& row : rows)
      for (size_t i = 0; i < 4; ++i) width[i] = std::max(width[i], row[i].size());
    auto line = [&](const std::array<std::string, 4>& row) {
      out << " ";
      for (size_t i = 0; i < 4; ++i) out << " " << row[i] << std::string(width[i] - row[i].size(), ' ') << " |";
      out << "\n";
    };
    line({"what", "emulator", "real SMM core", "same?"});
    line({std::string(width[0], '-'), std::string(width[1], '-'), std::string(width[2], '-'),
          std::string(width[3], '-')});
    for (const auto& row : rows) line(row);
  }
};

class Checks {
 public:
  explicit Checks(std::ostream& out) : out_(out) {}
  void expect(bool ok, const std::string& what) {
    out_ << "  [" << (ok ? "ok" : "FAIL") << "] " << what << "\n";
    failures_ += ok ? 0 : 1;
    results_.emplace_back(what, ok);
  }
  // A line under the last check, saying more about it.
  void detail(const std::string& line) { out_ << "         " << line << "\n"; }
  int failures() const { return failures_; }
  const std::vector<std::pair<std::string, bool>>& results() const { return results_; }

 private:
  std::ostream& out_;
  std::vector<std::pair<std::string, bool>> results_;
  int failures_ = 0;
};

// Handles by creation order: each handle as "#1", "#2", in the order they first appear.
std::vector<std::string> handleOrder(const std::vector<uint64_t>& handles) {
  std::vector<uint64_t> seen;
  std::vector<std::string> out;
  for (uint64_t h : handles) {
    // For a handle not seen before the index equals seen.size(), and the push then puts it at
    // exactly that index. Handles A0, B0, A0 become #1, #2, #1, which lets two runs be compared
    // although their handle values differ.
    size_t i = std::find(seen.begin(), seen.end(), h) - seen.begin();
    if (i == seen.size()) seen.push_back(h);
    out.push_back("#" + std::to_string(i + 1));
  }
  return out;
}

struct EmulatorProtocol {
  std::string name, bytes;
  uint64_t handle, interface;
};

// Flattens handles and their protocols into one list in report order, repeating the handle value
// for each of its protocols. protocolRows pairs this list with the probe's by index, so the order
// matters.
std::vector<EmulatorProtocol> emulatorProtocols(const json& emulator) {
  std::vector<EmulatorProtocol> out;
  for (const auto& handle : emulator.value("handles", json::array()))
    for (const auto& p : handle.value("protocols", json::array()))
      out.push_back({p.value("name", ""), p.value("bytes", ""), word(handle, "handle"), word(p, "interface")});
  return out;
}

bool inSmram(const RunRecord& run, uint64_t address) {
  // Ranges are half-open. Subtracting after the lower bound test avoids an overflow of start +
  // size: with start 0x1F000000 and size 0x1000000, address 0x1FFFFFFF is inside and 0x20000000 is
  // not. With no ranges recorded the answer is false.
  for (auto [start, size] : run.smram)
    if (address >= start && address - start < size) return true;
  return false;
}

void protocolRows(const ReportInput& in, Table& table, Checks& checks) {
  const RunRecord& run = *in.run;
  auto emulated = emulatorProtocols(*in.emulator);
  std::vector<uint64_t> emuHandles, realHandles;
  for (const auto& p : emulated) emuHandles.push_back(p.handle);
  for (const auto& p : run.protocols) realHandles.push_back(p.handle);
  auto emuOrder = handleOrder(emuHandles), realOrder = handleOrder(realHandles);
  if (in.expect == Expect::Breakpoint) {
    std::string installed;
    for (size_t i = 0; i < emulated.size(); ++i) installed += (i ? ", " : "") + emulated[i].name + " on " + emuOrder[i];
    table.add("protocols installed before the failure", installed.empty() ? "none" : installed,
              "not observable: the probe needs all three", "-");
    return;
  }
  checks.expect(run.protocols.size() == emulated.size(), "the probe found as many protocols as the emulator installed");
  for (size_t i = 0; i < std::max(emulated.size(), run.protocols.size()); ++i) {
    const EmulatorProtocol* e = i < emulated.size() ? &emulated[i] : nullptr;
    const ProbeProtocol* r = i < run.protocols.size() ? &run.protocols[i] : nullptr;
    std::string name = e ? e->name : r->name;
    bool sameName = e && r && e->name == r->name;
    table.add(name + " handle", e ? emuOrder[i] + " " + hexUpper(e->handle) : "-",
              r ? realOrder[i] + " " + hexUpper(r->handle) : "-",
              sameName && emuOrder[i] == realOrder[i] ? "yes (grouping)" : "NO");
    table.add(name + " interface", e ? hexUpper(e->interface) : "-",
              r ? hexUpper(r->interface) + (inSmram(run, r->interface) ? " (SMRAM)" : " (NOT SMRAM)") : "-", "-");
    bool sameBytes = sameName && e->bytes == r->bytes;
    table.add(name + " bytes", e ? shortBytes(e->bytes) : "-", r ? shortBytes(r->bytes) : "-",
              sameBytes ? "yes" : "NO");
    checks.expect(
        sameName && emuOrder[i] == realOrder[i] && sameBytes,
        name + ": same handle grouping and the same " + std::to_string(e ? e->bytes.size() / 2 : 0) + " bytes");
    checks.expect(r && inSmram(run, r->interface), name + ": interface inside SMRAM");
  }
}

std::string describe(const ReportInput& in, uint64_t base, uint64_t address) {
  uint64_t rva = address - base;
  std::string name;
  if (in.symbols) {
    emu::SymbolMap map = *in.symbols;
    map.rebase(base, 0x100000);
    name = map.describe(address);
  }
  return "RVA " + hexUpper(rva) + (name.empty() ? "" : " (" + name + ")");
}

void imageRows(const ReportInput& in, Table& table, Checks& checks) {
  const RunRecord& run = *in.run;
  const json& image = in.emulator->value("image", json::object());
  uint64_t emuBase = word(image, "loadBase");
  uint64_t preferred = word(image, "preferredBase");
  uint64_t relocations = image.value("relocations", uint64_t{0});
  std::optional<uint64_t> realBase;
  if (run.driverImage)
    realBase = run.driverImage->base;
  else if (run.exception && run.exception->imageBase)
    realBase = run.exception->imageBase;
  table.add("Orvalisk.efi linked at", hexUpper(preferred), hexUpper(preferred), "yes");
  table.add("loaded (relocated) at", hexUpper(emuBase),
            realBase ? hexUpper(*realBase) + (inSmram(run, *realBase) || run.smram.empty() ? "" : " (NOT SMRAM)")
                     : "not seen",
            "-");
  checks.expect(realBase.has_value(), "the real SMM core's load address of the driver is known");
  if (run.driverImage) {
    const ProbeImage& d = *run.driverImage;
    table.add("DIR64 fixups applied", std::to_string(relocations),
              std::to_string(d.fixupsIntoImage) + " of " + std::to_string(d.dir64Fixups) + " point into the image",
              d.fixupsIntoImage == relocations && d.dir64Fixups == relocations ? "yes" : "NO");
    table.add("header ImageBase after loading", "-", hexUpper(d.headerImageBase), "-");
    checks.expect(d.dir64Fixups > 0 && d.fixupsIntoImage == d.dir64Fixups,
                  "every DIR64 fixup was applied for the load address");
    checks.expect(inSmram(run, d.base) && inSmram(run, d.base + d.size - 1), "the driver image lies inside SMRAM");
  }
}

// The scenario's own expectation, as the emulator judged it on the same scenario: the run
// passes only if the scenario does too, so a scenario whose `expect` fails is never a PASS.
void scenarioVerdict(const ReportInput& in, Checks& checks) {
  const json verdict = in.emulator->value("verdict", json());
  if (!verdict.is_object() || !verdict.value("pass", json()).is_boolean()) {
    checks.expect(false, "the scenario's own expectation, in the emulator: no verdict in its report");
    return;
  }
  const bool pass = verdict["pass"].get<bool>();
  checks.expect(pass, std::string("the scenario's own expectation, in the emulator: ") + (pass ? "PASS" : "FAIL"));
  for (const auto& failure : verdict.value("failures", json::array()))
    if (failure.is_string()) checks.detail(text::printable(failure.get<std::string>()));
}

void outcomeRows(const ReportInput& in, Table& table, Checks& checks) {
  const RunRecord& run = *in.run;
  const json& emu = *in.emulator;
  std::string emuStatus = emu.value("status", json::object()).value("name", "?");
  const json& breakpoints = emu.value("breakpoints", json::array());
  if (in.expect == Expect::Success) {
    table.add("entry point", "returned " + emuStatus,
              run.driverImage ? "returned, image kept loaded (a failing driver is unloaded)" : "no sign of a return",
              "-");
    table.add("breakpoints", std::to_string(breakpoints.size()),
              run.exception ? "exception " + run.exception->type : "0",
              breakpoints.empty() && !run.exception ? "yes" : "NO");
    checks.expect(run.stop == "probe-done" && run.probeDone,
                  "the probe driver ran to its end (it depends on all three protocols)");
    checks.expect(!run.exception, "no exception in SMM");
    return;
  }
  const json place = breakpoints.empty() ? json::object() : breakpoints[0].value("place", json::object());
  const uint64_t emuAddress = word(place, "address");
  std::string emuWhere = breakpoints.empty() ? "none" : place.value("text", "");
  table.add("entry point", "returned " + emuStatus + " (the emulator continues after the breakpoint)",
            "did not return: stopped in the SMM exception handler", "NO (expected)");
  std::string real = "none";
  uint64_t emuBase = word(emu.value("image", json::object()), "loadBase");
  if (run.exception) {
    real = "#BP " + hexUpper(run.exception->rip) + " = " + describe(in, run.exception->imageBase, run.exception->rip) +
           " in " + run.exception->image;
  }
  std::string emuText = breakpoints.empty() ? "none" : hexUpper(emuAddress) + " = " + describe(in, emuBase, emuAddress);
  bool sameSite = run.exception && !breakpoints.empty() &&
                  run.exception->rip - run.exception->imageBase == emuAddress - emuBase + 1;
  table.add("breakpoint", emuText, real, sameSite ? "yes (int3 traps: RIP is the next byte)" : "NO");
  checks.expect(run.stop == "exception" && run.exception && run.exception->type.rfind("03", 0) == 0,
                "the CPU took a breakpoint exception (#BP), reported by the SMM exception handler on COM1");
  checks.expect(run.exception && run.exception->image == "Orvalisk.pdb",
                "the handler places the breakpoint in Orvalisk.pdb");
  checks.expect(sameSite, "the breakpoint is the emulator's breakpoint site (" + emuWhere + ")");
}

void cpuRows(const ReportInput& in, Table& table, Checks& checks) {
  const RunRecord& run = *in.run;
  std::string real = run.monitorSmm ? std::string(*run.monitorSmm ? "SMM=1" : "SMM=0") : "monitor gave no registers";
  if (run.monitorRip) real += " RIP=" + hexUpper(*run.monitorRip) + (run.monitorHalted.value_or(false) ? " HLT=1" : "");
  if (in.expect == Expect::Success && run.probeImage && run.monitorRip) {
    real += *run.monitorRip - run.probeImage->base < run.probeImage->size ? " (probe, parked)" : " (not in the probe)";
  } else if (run.monitorRip && inSmram(run, *run.monitorRip)) {
    real += " (in SMRAM)";
  } else if (run.monitorRip && run.exception) {
    real += *run.monitorRip >= in.watched.first && *run.monitorRip < in.watched.second
                ? " (in SMRAM: the handler's dead loop)"
                : "";
  }
  table.add("CPU in SMM at the end (monitor)", "modelled", real, "-");
  checks.expect(run.monitorSmm.value_or(false), "the monitor shows the CPU in SMM once the outcome was known");
  if (in.expect == Expect::Success) {
    table.add("SMM Base2 InSmm (probe)", "-", run.probeInSmm ? (*run.probeInSmm ? "TRUE" : "FALSE") : "-", "-");
  }
}

void cmosRows(const ReportInput& in, Table& table, Checks& checks) {
  const RunRecord& run = *in.run;
  const bool landed = run.cmosMaskWritten && run.cmosMaskRead && *run.cmosMaskWritten == *run.cmosMaskRead;
  table.add("print-level mask in CMOS 0x7A..0x7D", "the scenario's",
            run.cmosMaskWritten
                ? hexUpper(*run.cmosMaskWritten) + " written, " + hexUpper(run.cmosMaskRead.value_or(0)) + " read back"
                : "not set",
            landed ? "yes" : "NO");
  checks.expect(landed, "the board-data PEIM set the scenario's print-level mask in the RTC's CMOS");
}

void transcriptRows(const ReportInput& in, Table& table, Checks& checks) {
  // The emulator's report carries the bytes; this table shows both sides escaped.
  const json& uarts = in.emulator->value("uarts", json::array());
  std::string emu0 = text::printable(uarts.size() > 0 ? uarts[0].value("transcript", "") : "");
  std::string emu1 = text::printable(uarts.size() > 1 ? uarts[1].value("transcript", "") : "");
  std::string real0 = text::printable(driverText(in.run->com1)), real1 = text::printable(in.run->com2);
  table.add("driver's text on COM1 (0x3F8)", "\"" + emu0 + "\"", "\"" + real0 + "\"", emu0 == real0 ? "yes" : "NO");
  table.add("text on COM2 (0x2F8)", "\"" + emu1 + "\"", "\"" + real1 + "\"", emu1 == real1 ? "yes" : "NO");
  checks.expect(emu0 == real0, "COM1: the driver sent what it sends on the emulator");
  checks.expect(emu1 == real1, "COM2: the same bytes as on the emulator");
}

void writeRows(const ReportInput& in, Table& table, Checks& checks) {
  const RunRecord& run = *in.run;
  std::optional<std::pair<uint64_t, uint64_t>> driver;
  if (run.driverImage)
    driver = {run.driverImage->base, run.driverImage->size};
  else if (run.exception && run.exception->imageBase)
    driver = {run.exception->imageBase, in.emulator->value("image", json::object()).value("size", uint64_t{0})};
  size_t fromDriver = 0;
  std::string first;
  for (const Write& w : run.writes) {
    if (driver && w.pc - driver->first < driver->second) {
      if (fromDriver++ == 0)
        first = " first: " + hexUpper(w.address) + " (" + w.region + ") from " + describe(in, driver->first, w.pc);
    }
  }
  table.add("writes outside SMRAM by the driver", "0 violations modelled",
            run.writesRecorded ? std::to_string(fromDriver) + first : "not recorded", fromDriver == 0 ? "yes" : "NO");
  table.add("writes outside SMRAM by other SMM code", "-",
            std::to_string(run.writes.size() - fromDriver) + " distinct sites", "-");
  // Device accesses: the emulator counts them by device (ports and memory alike), the watch
  // sees the driver's reads of device memory by address (port I/O it does not see).
  std::string emulated;
  const json counts = in.emulator->value("accessCounts", json::object());
  for (const auto& [device, count] : counts.items()) {
    if (device == "pci-config" || device == "sideband" || device == "log-device")
      emulated += (emulated.empty() ? "" : ", ") + device + " " + std::to_string(count.get<uint64_t>());
  }
  std::string real;
  size_t reads = 0;
  for (const Write& r : run.deviceReads) {
    if (!driver || r.pc - driver->first >= driver->second) continue;
    if (reads++ < 3) real += (real.empty() ? "" : ", ") + hexUpper(r.address) + " (" + r.region + ")";
  }
  table.add("PCI/sideband/log accesses (real: MMIO reads only)", emulated.empty() ? "none" : emulated,
            run.writesRecorded ? std::to_string(reads) + " distinct reads" + (real.empty() ? "" : ": " + real) +
                                     (reads > 3 ? ", ..." : "")
                               : "not recorded",
            "-");
  bool covered = !run.smram.empty();
  for (auto [start, size] : run.smram)
    covered = covered && start >= in.watched.first && start + size <= in.watched.second;
  checks.expect(run.writesRecorded && driver && fromDriver == 0, "no write by the driver's code outside SMRAM (" +
                                                                     hexUpper(in.watched.first) + "-" +
                                                                     hexUpper(in.watched.second) + ")");
  if (in.expect == Expect::Success)
    checks.expect(covered, "the watched range covers every SMRAM range SMM Access2 reports");
}

}  // namespace

int printReport(const ReportInput& in, std::ostream& out, ReportResult* result) {
  const RunRecord& run = *in.run;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", run.seconds);
  out << "== firmware run " << in.name << ": stopped by " << run.stop << " after " << seconds << " s\n";
  for (auto [start, size] : run.smram) out << "  SMRAM " << hexUpper(start) << " size " << hexUpper(size) << "\n";
  Table table;
  out << "checks:\n";
  Checks checks(out);
  scenarioVerdict(in, checks);
  imageRows(in, table, checks);
  outcomeRows(in, table, checks);
  cpuRows(in, table, checks);
  protocolRows(in, table, checks);
  cmosRows(in, table, checks);
  transcriptRows(in, table, checks);
  writeRows(in, table, checks);
  out << "\n";
  table.print(out);
  out << "\nCOM1 (0x3F8) transcript:\n" << run.com1 << (run.com1.empty() || run.com1.back() == '\n' ? "" : "\n");
  out << "COM2 (0x2F8) transcript:\n" << run.com2 << (run.com2.empty() || run.com2.back() == '\n' ? "" : "\n");
  const std::optional<std::string> harness = harnessFailure(run);
  if (harness)
    out << "outcome: HARNESS FAILURE, not the driver's: " << *harness << "\n";
  else
    out << "outcome: " << (checks.failures() == 0 ? "PASS" : "FAIL (" + std::to_string(checks.failures()) + " checks)")
        << "\n";
  if (result) *result = {checks.results(), table.rows, harness};
  return checks.failures();
}

}  // namespace fwreport
