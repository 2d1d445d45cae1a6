// What one boot of the firmware test machine left behind, read back from its run folder:
// both serial transcripts, the probe driver's lines, the SMM exception dump, the monitor's
// register dump, the write watch's list and how the boot was ended.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fwreport {

struct ProbeProtocol {
  std::string name;
  uint64_t handle = 0, interface = 0;
  std::string bytes;  // lower-case hex
};

struct ProbeImage {
  uint64_t base = 0, size = 0, entry = 0, headerImageBase = 0;
  uint64_t dir64Fixups = 0, fixupsIntoImage = 0;
  std::string database;
};

struct ExceptionDump {
  std::string type;  // "03(#BP - Breakpoint)"
  uint64_t rip = 0;
  std::string image;  // the handler's "Find image" line: PDB name
  uint64_t imageBase = 0;
  std::string data;  // a fault's error code as the handler decodes it: "I:0 R:0 U:0 W:1 P:1 ..."
  uint64_t cr2 = 0;  // the address a page fault was about
};

struct Write {
  uint64_t pc = 0, address = 0, size = 0;
  std::string region;
  bool io = false;
};

struct RunRecord {
  std::string stop;  // probe-done, exception, timeout, exited
  double seconds = 0;
  std::string com1, com2;
  bool probeStarted = false, probeDone = false;
  std::optional<bool> probeInSmm;
  bool peimRan = false;                                   // the board-data PEIM printed its first line
  int hobsMade = 0;                                       // its "GUID HOB" lines
  std::optional<std::string> peimFailure;                 // its "CreateHob failed" line
  std::optional<uint32_t> cmosMaskWritten, cmosMaskRead;  // the board-data PEIM's CMOS line
  std::vector<std::pair<uint64_t, uint64_t>> smram;       // start, size
  std::optional<ProbeImage> probeImage, driverImage;
  std::vector<ProbeProtocol> protocols;
  std::optional<ExceptionDump> exception;
  std::optional<bool> monitorSmm, monitorHalted;
  std::optional<uint64_t> monitorRip;
  std::vector<Write> writes;
  std::vector<Write> deviceReads;  // reads of MMIO or unassigned space
  bool writesRecorded = false;

  // Throws std::runtime_error naming the file that is missing or malformed.
  static RunRecord read(const std::string& folder);
  // A boot known only by its serial transcripts and how it ended (no monitor, no watch).
  static RunRecord fromTranscripts(std::string com1, std::string com2, std::string stop, double seconds);
};

// COM1 without the test modules' lines and the SMM exception dump: what the driver sent.
std::string driverText(const std::string& com1);

// "key=value" fields of a line; values as written.
std::map<std::string, std::string> fields(const std::string& line);

}  // namespace fwreport
