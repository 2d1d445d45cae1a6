// A booted simulated platform for the real debug library: the constructor has run (the
// serial hardware is open and both UARTs programmed), the print-level cache is reset and
// the trace is marked so a test sees only what its own calls did.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HostPlatform.h"
#include "sim/DebuggerAgent.h"
#include "sim/board/Platform.h"
#include "sim/lpc/Cmos.h"
#include "sim/lpc/DiagnosticPorts.h"
#include "sim/lpc/PrintLevelMask.h"
#include "sim/lpc/Uart16550.h"
#include "sim/pci/LogDevice.h"

#include <Library/DebugLib.h>
#include <Library/PcdLib.h>

#include "DebugLibInternal.h"

namespace debug_test {

constexpr uint16_t kUart0 = 0x3F8, kUart1 = 0x2F8;

class DebugLibTest : public ::testing::Test {
 protected:
  void TearDown() override { binding_.reset(); }

  // cmosMask, when given, replaces the print-level mask bytes of config's CMOS preset.
  void boot(std::optional<uint32_t> cmosMask, sim::PlatformConfig config = {}) {
    mPrintLevelCache = 0;
    mPrintLevelCacheValid = FALSE;
    mDeadLoopIndex = 0;
    // The old binding goes first: destroying it uninstalls whatever backend is current.
    binding_.reset();
    platform_ = std::make_unique<sim::Platform>(config);
    if (cmosMask) sim::setPrintLevelMask(platform_->cmos(), *cmosMask);
    binding_ = std::make_unique<testing_support::HostPlatformBinding>(*platform_);
    constructorStatus_ = BaseDebugLibSerialPortConstructor();
    mark_ = trace().size();
    postCodesAtBoot_ = platform_->diagnostics().postCodes().size();
  }

  sim::Platform& platform() { return *platform_; }
  const sim::Trace& trace() { return platform_->machine().trace(); }
  std::vector<sim::Access> sinceBoot() { return trace().since(mark_); }

  std::string uartText(unsigned index) {
    platform_->uart(index).drain();
    return platform_->uart(index).transcript();
  }

  // The log area's text as the log reader would show it.
  std::string logText() {
    auto& log = platform_->logDevice();
    std::string text;
    for (uint8_t byte : log.data(0, log.writeIndex())) {
      text.push_back(static_cast<char>(byte ^ FixedPcdGet8(PcdMemoryLogScrambleMask)));
    }
    return text;
  }

  std::vector<sim::Access> cmosAccesses() {
    std::vector<sim::Access> out;
    for (const auto& a : sinceBoot()) {
      if (a.space == sim::Space::Port && (a.address == sim::Cmos::kIndexPort || a.address == sim::Cmos::kDataPort)) {
        out.push_back(a);
      }
    }
    return out;
  }

  // Trace position (absolute) of the first / last access matching keep; -1 when none.
  template <class Keep>
  long firstIndex(Keep keep) {
    const auto& all = trace().all();
    for (size_t i = mark_; i < all.size(); i++) {
      if (keep(all[i])) return static_cast<long>(i);
    }
    return -1;
  }
  template <class Keep>
  long lastIndex(Keep keep) {
    const auto& all = trace().all();
    for (size_t i = all.size(); i-- > mark_;) {
      if (keep(all[i])) return static_cast<long>(i);
    }
    return -1;
  }

  static bool isUartDataWrite(const sim::Access& a) {
    return a.space == sim::Space::Port && a.isWrite() && (a.address == kUart0 || a.address == kUart1);
  }
  static bool isPostCode(const sim::Access& a) {
    return a.space == sim::Space::Port && a.isWrite() && a.address == sim::DiagnosticPorts::kPostCodePort;
  }
  static bool isLogWrite(const sim::Access& a) { return a.isWrite() && a.device == "log-device"; }
  static bool isCmos(const sim::Access& a) {
    return a.space == sim::Space::Port && (a.address == sim::Cmos::kIndexPort || a.address == sim::Cmos::kDataPort);
  }

  std::vector<uint8_t> postCodesSinceBoot() {
    auto all = platform_->diagnostics().postCodeValues();
    return {all.begin() + static_cast<long>(postCodesAtBoot_), all.end()};
  }

  std::string assertLine(const char* file, int line, const char* description) {
    return std::string("ASSERT [Orvalisk] ") + file + "(" + std::to_string(line) + "): " + description + "\r\n";
  }

  RETURN_STATUS constructorStatus_ = RETURN_LOAD_ERROR;

 private:
  std::unique_ptr<sim::Platform> platform_;
  std::unique_ptr<testing_support::HostPlatformBinding> binding_;
  size_t mark_ = 0;
  size_t postCodesAtBoot_ = 0;
};

}  // namespace debug_test
