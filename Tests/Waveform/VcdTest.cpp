// The waveform dump: the exact form of a small capture, and real runs of the image read
// back by a logic analyser's UART decoder (and accepted by the waveform viewer's converter).
#include <gtest/gtest.h>

#include "RunCommand.h"

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "emu/Runner.h"
#include "emu/load/SmmLoad.h"
#include "emu/report/Vcd.h"
#include "emu/scenario/Scenario.h"
#include "sim/board/Platform.h"
#include "sim/lpc/Uart16550.h"

namespace {

sim::TransmittedByte character(uint8_t value, uint64_t startNs, uint64_t bitNs, sim::LineSettings line) {
  const unsigned bits = 1 + line.dataBits + (line.parity == 'N' ? 0 : 1) + line.stopBits;
  return {value, startNs, startNs + bits * bitNs, line};
}

constexpr sim::LineSettings k8N1{115200, 8, 'N', 1};

// 'A' (0x41) at 8N1 with 1 us bits: start at 1000, data 1 0 0 0 0 0 1 0 LSB first, stop.
// Only level changes are dumped; the bus bits change where the code's bits change.
TEST(VcdTest, SmallCaptureIsDumpedBitByBit) {
  emu::VcdCapture capture;
  capture.lines.push_back({"tx", {character(0x41, 1000, 1000, k8N1)}});
  capture.buses.push_back({"code", 2, {{0xCB0, 1, 0x2, 500}, {0xCB0, 1, 0x1, 12000}}});
  capture.endNs = 20000;
  std::ostringstream out;
  emu::writeVcd(out, capture);
  EXPECT_EQ(out.str(),
            "$version orvalisk-emu $end\n$timescale 1ns $end\n$scope module board $end\n"
            "$var wire 1 ! tx $end\n"
            "$var wire 1 # code [1] $end\n"
            "$var wire 1 \" code [0] $end\n"
            "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n1!\n0\"\n0#\n$end\n"
            "#500\n1#\n"
            "#1000\n0!\n#2000\n1!\n#3000\n0!\n#8000\n1!\n#9000\n0!\n#10000\n1!\n"
            "#12000\n1\"\n0#\n"
            "#20000\n");
}

// Parity follows the data bits; 1.5 stop bits (5 data bits, "2" stop bits) end the frame
// where the model says the character ends.
TEST(VcdTest, ParityAndStopBitsFollowTheLineSettings) {
  struct Case {
    const char* name;
    sim::LineSettings line;
    uint8_t value;
    std::string expectedTail;  // after the start bit, which falls at time 0 with the initial values
  };
  const Case cases[] = {
      // 0x03 in 7E1: data 1 1 0 0 0 0 0, two ones: even parity bit 0, stop at 9 bits.
      {"7E1", {115200, 7, 'E', 1}, 0x03, "#100\n1!\n#300\n0!\n#900\n1!\n"},
      // Odd parity on the same byte gives a parity bit of 1.
      {"7O1", {115200, 7, 'O', 1}, 0x03, "#100\n1!\n#300\n0!\n#800\n1!\n"},
      // 5 data bits, 1.5 stop bits: 0x1F is all ones after the start bit.
      {"5N1.5", {115200, 5, 'N', 2}, 0x1F, "#100\n1!\n"},
  };
  for (const auto& c : cases) {
    emu::VcdCapture capture;
    sim::TransmittedByte byte = character(c.value, 0, 100, c.line);
    if (c.line.dataBits == 5) byte.endNs = 750;  // start + 5 data + 1.5 stop, 100 ns bits
    capture.lines.push_back({"tx", {byte}});
    std::ostringstream out;
    emu::writeVcd(out, capture);
    const std::string text = out.str();
    const std::string head = "$dumpvars\n1!\n$end\n0!\n";
    const size_t at = text.find(head);
    EXPECT_NE(at, std::string::npos) << c.name;
    const std::string body = at == std::string::npos ? text : text.substr(at + head.size());
    EXPECT_EQ(body, c.expectedTail) << c.name;
  }
}

// The decoder's "uart-1: 41" lines back into bytes.
std::string decodeLine(const std::string& vcd, const std::string& channel) {
  std::istringstream lines(testing_support::runCommand(std::string(SIGROK_CLI) + " -i " + vcd + " -I vcd -P uart:rx=" +
                                                       channel + ":baudrate=115200 -A uart=rx-data")
                               .text);
  std::string text, line;
  while (std::getline(lines, line)) {
    static const std::string kDecoded = "uart-1: ";  // anything else is the tool talking
    if (line.rfind(kDecoded, 0) == 0)
      text.push_back(static_cast<char>(std::stoul(line.substr(kDecoded.size()), nullptr, 16)));
  }
  return text;
}

// A run of the real image, dumped and decoded: the decoder reads each line's transcript
// back exactly, and the viewer's converter accepts the file.
TEST(VcdTest, DecodedLinesMatchTheTranscripts) {
  const auto dir = std::filesystem::temp_directory_path() / ("vcd-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  for (const char* name : {"hob-list-missing", "missing-hob-1", "typical-load"}) {
    const emu::Scenario scenario = emu::Scenario::fromFile(std::string(SCENARIO_DIR) + "/" + name + ".json");
    emu::SmmLoad load(emu::loadOptions({.imagePath = ORVALISK_IMAGE, .mapPath = ORVALISK_IMAGE_MAP}, scenario));
    load.run();
    const std::string vcd = (dir / (std::string(name) + ".vcd")).string();
    emu::writeVcdFile(vcd, emu::captureBoard(load.platform()));

    static const char* const kChannels[2] = {"uart_3f8_tx", "uart_2f8_tx"};
    for (unsigned index = 0; index < 2; ++index) {
      const std::string transcript = load.platform().uart(index).transcript();
      EXPECT_EQ(decodeLine(vcd, kChannels[index]), transcript) << name << " " << kChannels[index];
      if (std::string(name) != "typical-load") {
        EXPECT_FALSE(transcript.empty()) << name;
      }
    }
    const std::string fst = (dir / (std::string(name) + ".fst")).string();
    EXPECT_EQ(std::system((std::string(VCD2FST) + " " + vcd + " " + fst + " >/dev/null 2>&1").c_str()), 0) << name;
    EXPECT_GT(std::filesystem::file_size(fst), 0u) << name;
  }
  std::filesystem::remove_all(dir);
}

// A target that cannot be written is a one-line error and leaves nothing behind.
TEST(VcdTest, UnwritableTargetLeavesNoFile) {
  const auto dir = std::filesystem::temp_directory_path() / ("vcd-bad-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  emu::VcdCapture capture;
  EXPECT_THROW(emu::writeVcdFile(dir.string(), capture), emu::LoadError);
  EXPECT_THROW(emu::writeVcdFile((dir / "missing" / "x.vcd").string(), capture), emu::LoadError);
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  std::filesystem::remove_all(dir);
}

}  // namespace
