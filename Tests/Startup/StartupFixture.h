// What every start-up test needs: a fresh SMM core in host memory, a simulated board behind
// the module's hardware accesses, the module's globals and the debug records cleared, and
// HOB lists built from the three blocks.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "HostPlatform.h"
#include "HostSmm.h"
#include "RecordingDebugLib.h"
#include "sim/ModuleFacts.h"
#include "sim/board/Platform.h"
#include "sim/smm/HobBuilder.h"
#include "uefi/KnownGuids.h"

namespace startup_test {

constexpr size_t kBlock1Size = sim::kDataBlocks[0].size, kBlock2Size = sim::kDataBlocks[1].size,
                 kBlock3Size = sim::kDataBlocks[2].size;
constexpr size_t kRangeCopySize = 32;  // one SMRAM descriptor

// Data bytes that differ per block and per position, so a shifted or mixed copy shows.
inline std::vector<uint8_t> blockData(size_t size, uint8_t seed) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(seed + i * 7);
  return data;
}

inline std::vector<uint8_t> prefix(const std::vector<uint8_t>& data, size_t size) {
  return {data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size)};
}

// A GUID-extension HOB with an exact HobLength (no padding): 24 header bytes, then data.
inline sim::HobBuilder& exactGuidHob(sim::HobBuilder& hobs, const uefi::Guid& name, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> body(name.bytes.begin(), name.bytes.end());
  body.insert(body.end(), data.begin(), data.end());
  return hobs.raw(sim::hob::kGuidExtension, static_cast<uint16_t>(24 + data.size()), body);
}

struct Blocks {
  std::vector<uint8_t> one = blockData(kBlock1Size, 0x10);
  std::vector<uint8_t> two = blockData(kBlock2Size, 0x80);
  std::vector<uint8_t> three = blockData(kBlock3Size, 0xC0);
};

// The three HOBs, each exactly its block's size, and the end of the list.
inline std::vector<uint8_t> typicalHobList(const Blocks& blocks = {}) {
  return sim::HobBuilder()
      .guid(uefi::guids::dataBlock1Hob(), blocks.one)
      .guid(uefi::guids::dataBlock2Hob(), blocks.two)
      .guid(uefi::guids::dataBlock3Hob(), blocks.three)
      .end()
      .bytes();
}

inline sim::SmmCoreConfig typicalConfig() {
  sim::SmmCoreConfig config;
  config.hobList = typicalHobList();
  return config;
}

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::resetModuleGlobals(); }
  void TearDown() override { testing_support::resetModuleGlobals(); }

  // Builds the SMM core and calls the entry point once.
  EFI_STATUS load(sim::SmmCoreConfig config = typicalConfig()) {
    smm_.emplace(std::move(config));
    return testing_support::runEntryPoint(*smm_);
  }

  sim::SmmCore& core() { return smm_->core(); }
  testing_support::HostSmm& smm() { return *smm_; }

  std::vector<uint8_t> bytesAt(uint64_t address, size_t size) { return smm_->memory().bytes(address, size); }

  // Sizes of the live SMRAM pool blocks, in address order.
  std::vector<uint64_t> liveSizes() {
    std::vector<uint64_t> sizes;
    for (const auto& block : core().liveSmramPool()) sizes.push_back(block.size);
    return sizes;
  }

  // The installed protocols as GUID names, one list per SMM handle.
  std::vector<std::vector<std::string>> installed() {
    std::vector<std::vector<std::string>> out;
    for (const auto& handle : core().handles()) {
      std::vector<std::string> names;
      for (const auto& protocol : handle.protocols) names.push_back(uefi::guidName(protocol.guid));
      out.push_back(names);
    }
    return out;
  }

  std::vector<sim::Service> serviceOrder() {
    std::vector<sim::Service> out;
    for (const auto& call : core().calls()) out.push_back(call.service);
    return out;
  }

  sim::Platform platform_;
  testing_support::HostPlatformBinding binding_{platform_};
  std::optional<testing_support::HostSmm> smm_;
};

// With the recording debug library: the reports are kept as records.
class RecordedStartupTest : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    testing_support::debugRecords().clear();
  }

  // Message formats and assertion texts in the order they were reported.
  std::vector<std::string> reports() {
    std::vector<std::string> out;
    for (const auto& record : testing_support::debugRecords()) out.push_back(record.text);
    return out;
  }
};

}  // namespace startup_test
