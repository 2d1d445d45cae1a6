#include "fwreport/RunRecord.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fwreport {
namespace {

const std::string kProbePrefix = "DataBlockProbeSmm: ";
const std::string kPeimPrefix = "BoardDataPei: ";
const std::string kExceptionStart = "!!!! X64 Exception Type - ";

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string require(const std::string& folder, const std::string& name) {
  auto text = readFile(folder + "/" + name);
  if (!text) throw std::runtime_error(folder + "/" + name + ": missing (was the machine booted?)");
  return *text;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Serial text may end its lines with CR LF; a leftover CR would stick to the last value and
    // spoil comparisons such as body == "start".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

// Base 0 lets the prefix decide: "0x1F" and "31" give the same value. Empty text throws, so a
// required field that is missing ends the read with an error.
uint64_t number(const std::string& text) {
  try {
    return std::stoull(text, nullptr, 0);
  } catch (const std::exception&) {
    throw std::runtime_error("\"" + text + "\" is not a number");
  }
}

// Reads hex digits up to the first character that is not one. A missing marker gives 0, which
// callers take as unknown.
uint64_t hexAfter(const std::string& line, const std::string& marker) {
  size_t at = line.find(marker);
  if (at == std::string::npos) return 0;
  return std::stoull(line.substr(at + marker.size()), nullptr, 16);
}

ProbeImage probeImage(const std::map<std::string, std::string>& f) {
  ProbeImage image;
  auto get = [&](const char* key) { return f.count(key) ? number(f.at(key)) : 0; };
  image.base = get("base");
  image.size = get("size");
  image.entry = get("entry");
  image.headerImageBase = get("header-image-base");
  image.dir64Fixups = get("dir64-fixups");
  image.fixupsIntoImage = get("fixups-into-image");
  image.database = f.count("database") ? f.at("database") : "";
  return image;
}

void readProbeLine(RunRecord& run, const std::string& body) {
  auto f = fields(body);
  if (body == "start") {
    run.probeStarted = true;
  } else if (body.rfind("in-smm=", 0) == 0) {
    run.probeInSmm = f["in-smm"] == "TRUE";
  } else if (body.rfind("smram ", 0) == 0) {
    run.smram.emplace_back(number(f["start"]), number(f["size"]));
  } else if (body.rfind("image probe ", 0) == 0) {
    run.probeImage = probeImage(f);
  } else if (body.rfind("image driver ", 0) == 0) {
    run.driverImage = probeImage(f);
  } else if (body.rfind("protocol ", 0) == 0 && f.count("bytes")) {
    ProbeProtocol protocol;
    // The name starts after the 9 characters of "protocol " and ends at the next space: in
    // "protocol Foo handle=1" the space is at 12, so 3 characters are taken.
    protocol.name = body.substr(9, body.find(' ', 9) - 9);
    protocol.handle = number(f["handle"]);
    protocol.interface = number(f["interface"]);
    // Lower case, because the report compares these digits as text.
    for (char c : f["bytes"]) protocol.bytes += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    run.protocols.push_back(protocol);
  } else if (body.rfind("done", 0) == 0) {
    run.probeDone = true;
  }
}

void readCom1(RunRecord& run) {
  for (const std::string& line : lines(run.com1)) {
    if (line.rfind(kProbePrefix, 0) == 0) {
      readProbeLine(run, line.substr(kProbePrefix.size()));
    } else if (line.rfind(kPeimPrefix + "cmos ", 0) == 0) {
      auto f = fields(line);
      run.peimRan = true;
      run.cmosMaskWritten = static_cast<uint32_t>(number(f["print-level-mask"]));
      run.cmosMaskRead = static_cast<uint32_t>(number(f["read-back"]));
    } else if (line.rfind(kPeimPrefix, 0) == 0) {
      run.peimRan = true;
      if (line.rfind(kPeimPrefix + "GUID HOB ", 0) == 0) ++run.hobsMade;
      if (line.rfind(kPeimPrefix + "CreateHob failed", 0) == 0) run.peimFailure = line.substr(kPeimPrefix.size());
    } else if (line.rfind(kExceptionStart, 0) == 0) {
      ExceptionDump dump;
      dump.type = line.substr(kExceptionStart.size(), line.find("  CPU") - kExceptionStart.size());
      run.exception = dump;
    } else if (run.exception && line.rfind("RIP  - ", 0) == 0) {
      run.exception->rip = hexAfter(line, "RIP  - ");
    } else if (run.exception && line.rfind("ExceptionData - ", 0) == 0) {
      const size_t flags = line.find("  ");
      run.exception->data = flags == std::string::npos ? "" : line.substr(line.find_first_not_of(' ', flags));
    } else if (run.exception && line.find("CR2 - ") != std::string::npos) {
      run.exception->cr2 = hexAfter(line, "CR2 - ");
    } else if (run.exception && line.rfind("!!!! Find image based on IP", 0) == 0) {
      size_t name = line.find(") ") + 2;
      run.exception->image = line.substr(name, line.find(" (", name) - name);
      run.exception->imageBase = hexAfter(line, "ImageBase=");
    }
  }
}

void readMonitor(RunRecord& run, const std::string& text) {
  for (const std::string& line : lines(text)) {
    size_t rip = line.find("RIP=");
    // Only a line holding both registers counts, and a later one replaces an earlier one.
    if (rip == std::string::npos || line.find("SMM=") == std::string::npos) continue;
    run.monitorRip = std::stoull(line.substr(rip + 4), nullptr, 16);
    run.monitorSmm = line.find("SMM=1") != std::string::npos;
    run.monitorHalted = line.find("HLT=1") != std::string::npos;
  }
}

void readWrites(RunRecord& run, const std::string& text) {
  // Set even for an empty file, which tells "nothing was written" from "not recorded".
  run.writesRecorded = true;
  for (const std::string& line : lines(text)) {
    const bool write = line.rfind("write ", 0) == 0;
    if (!write && line.rfind("read ", 0) != 0) continue;
    auto f = fields(line);
    (write ? run.writes : run.deviceReads)
        .push_back({number(f["pc"]), number(f["addr"]), number(f["size"]), f["region"], f["io"] == "1"});
  }
}

}  // namespace

std::map<std::string, std::string> fields(const std::string& line) {
  std::map<std::string, std::string> out;
  std::istringstream in(line);
  for (std::string token; in >> token;) {
    size_t eq = token.find('=');
    // Splits at the first '=', so "a=b=c" gives a the value "b=c". Words without '=' are dropped
    // and a repeated key keeps its last value.
    if (eq != std::string::npos) out[token.substr(0, eq)] = token.substr(eq + 1);
  }
  return out;
}

std::string driverText(const std::string& com1) {
  std::string out;
  std::istringstream in(com1);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(kExceptionStart, 0) == 0) break;
    if (line.rfind(kProbePrefix, 0) == 0 || line.rfind(kPeimPrefix, 0) == 0) continue;
    out += line;
    // getline reaches the end of input only on a last line without a newline, so the text keeps
    // its original ending.
    if (!in.eof()) out += "\n";
  }
  return out;
}

RunRecord RunRecord::fromTranscripts(std::string com1, std::string com2, std::string stop, double seconds) {
  RunRecord run;
  run.stop = std::move(stop);
  run.seconds = seconds;
  run.com1 = std::move(com1);
  run.com2 = std::move(com2);
  readCom1(run);
  return run;
}

RunRecord RunRecord::read(const std::string& folder) {
  auto outcome = fields(require(folder, "outcome.txt"));
  RunRecord run = fromTranscripts(require(folder, "com1.txt"), require(folder, "com2.txt"), outcome["stop"],
                                  outcome.count("seconds") ? std::stod(outcome["seconds"]) : 0);
  if (auto monitor = readFile(folder + "/monitor.txt")) readMonitor(run, *monitor);
  if (auto writes = readFile(folder + "/writes.txt")) readWrites(run, *writes);
  return run;
}

}  // namespace fwreport
