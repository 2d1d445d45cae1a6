// The fault matrix on the real image: every service call of a typical load failed in
// turn, each run held to what the module is meant to do with that failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "emu/base/EfiStatus.h"
#include "emu/FaultMatrix.h"
#include "emu/scenario/Scenario.h"
#include "sim/smm/Services.h"

namespace {

constexpr uint64_t kEfiOutOfResources = 0x8000000000000009ull;

// The three blocks as they go onto their handles, and what is left when only the first
// `n` are published.
const char* const kPublished[4] = {"-", "[1]", "[1 2]", "[1 2][3]"};

class EmulatorFaultMatrixTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    emu::RunSettings settings;
    settings.imagePath = ORVALISK_IMAGE;
    settings.mapPath = ORVALISK_IMAGE_MAP;
    matrix_ = new emu::FaultMatrix(emu::runFaultMatrix(settings, emu::Scenario::typical()));
  }
  static void TearDownTestSuite() { delete matrix_; }
  static emu::FaultMatrix* matrix_;
};
emu::FaultMatrix* EmulatorFaultMatrixTest::matrix_ = nullptr;

// Rows of depth 1 hold one fault.
struct Single {
  std::string service;
  unsigned call;
  uint64_t injected;
};

Single single(const emu::FaultRow& row) {
  const sim::Fault& f = row.faults.at(0);
  return {sim::serviceSpec(f.service).name, f.call, f.status};
}

std::string name(const emu::FaultRow& row) {
  std::string text;
  for (const auto& f : row.faults) {
    text += (text.empty() ? "" : " + ") + std::string(sim::serviceSpec(f.service).name) + " #" + std::to_string(f.call) +
            " " + emu::statusName(f.status);
  }
  return text;
}

// Every call of the clean run, with every status its service may return and the warning.
TEST_F(EmulatorFaultMatrixTest, CoversEveryCallOfTheCleanRun) {
  const auto& clean = matrix_->clean.facts;
  EXPECT_TRUE(matrix_->clean.verdict.pass);
  EXPECT_TRUE(matrix_->clean.faults.empty());
  ASSERT_EQ(clean.stop.kind, emu::StopKind::Returned);
  ASSERT_EQ(emu::installedBlocks(clean), kPublished[3]);
  std::map<std::string, size_t> rows;
  for (const auto& row : matrix_->rows) {
    ASSERT_EQ(row.faults.size(), 1u) << name(row);
    ++rows[single(row).service + " #" + std::to_string(single(row).call)];
  }
  size_t expected = 0;
  for (const auto& [service, count] : clean.serviceCalls) {
    const auto& spec = sim::serviceSpec(*sim::serviceFromName(service));
    for (unsigned call = 1; call <= count; ++call) {
      EXPECT_EQ(rows[service + " #" + std::to_string(call)], spec.faultStatuses.size() + 1) << service << " #" << call;
    }
    expected += count * (spec.faultStatuses.size() + 1);
  }
  EXPECT_EQ(matrix_->rows.size(), expected);
  EXPECT_GE(matrix_->rows.size(), 30u) << "a typical load makes a dozen calls";
}

// Whatever fails, the load returns, misuses nothing, and leaves the blocks it published
// in their places with their copies.
TEST_F(EmulatorFaultMatrixTest, EveryRowReturnsCleanlyWithAPrefixPublished) {
  for (const auto& row : matrix_->rows) {
    const emu::RunFacts& f = row.facts;
    ASSERT_EQ(f.stop.kind, emu::StopKind::Returned) << name(row) << ": " << f.stop.message;
    EXPECT_TRUE(f.violations.empty()) << name(row) << ": " << f.violations.front();
    for (const auto& [service, count] : f.serviceCalls) EXPECT_NE(service, "Unexpected") << name(row);
    const std::string published = emu::installedBlocks(f);
    size_t blocks = 0;
    while (blocks < 3 && published != kPublished[blocks]) ++blocks;
    EXPECT_EQ(published, kPublished[blocks]) << name(row);
    EXPECT_EQ(emu::isError(f.status), blocks < 3) << name(row) << ": " << emu::statusName(f.status) << ", " << published;
    EXPECT_LE(f.stackHighWater, f.stackSize) << name(row);
    EXPECT_TRUE(row.verdict.pass) << name(row) << ": " << row.verdict.failures.front();
  }
  EXPECT_TRUE(matrix_->pass());
}

// A warning is no failure: the load goes on exactly as the clean run.
TEST_F(EmulatorFaultMatrixTest, AWarningChangesNothing) {
  for (const auto& row : matrix_->rows) {
    if (single(row).injected != emu::kInjectedWarning) continue;
    EXPECT_EQ(row.facts.status, 0u) << name(row);
    EXPECT_EQ(emu::installedBlocks(row.facts), kPublished[3]) << name(row);
    EXPECT_EQ(row.facts.livePool.size(), matrix_->clean.facts.livePool.size()) << name(row);
    EXPECT_EQ(row.facts.uarts[0].transcript, matrix_->clean.facts.uarts[0].transcript) << name(row);
  }
}

// Block k's copy (SmmAllocatePool k+1; the first allocation is the SMRAM range copy) or
// its installation failing: blocks before it stay, its copy stays when it was made,
// the range copy goes back, and the status says which.
TEST_F(EmulatorFaultMatrixTest, APublicationFailureKeepsWhatCameBefore) {
  for (const auto& row : matrix_->rows) {
    const auto [service, call, injected] = single(row);
    if (emu::isError(injected) == false) continue;
    const bool install = service == "SmmInstallProtocolInterface";
    const bool copy = service == "SmmAllocatePool" && call >= 2;
    if (!install && !copy) continue;
    const unsigned block = install ? call : call - 1;
    const emu::RunFacts& f = row.facts;
    EXPECT_EQ(f.status, install ? injected : kEfiOutOfResources) << name(row);
    EXPECT_EQ(emu::installedBlocks(f), kPublished[block - 1]) << name(row);
    EXPECT_EQ(f.livePool.size(), install ? block : block - 1) << name(row);
    EXPECT_EQ(f.poolFrees.size(), 1u) << name(row) << ": the range copy";
    if (install) {
      EXPECT_NE(f.uarts[0].transcript.find("ASSERT_EFI_ERROR (Status = "), std::string::npos) << name(row);
    }
  }
}

// A failure while the constructors set up (protocol lookups, the SMST, the SMRAM ranges)
// ends the load in an error before anything is published, and nothing stays allocated:
// the range copy, if it was made, goes back.
TEST_F(EmulatorFaultMatrixTest, AStartUpFailureEndsTheLoadWithNothingLeft) {
  for (const auto& row : matrix_->rows) {
    const auto [service, call, injected] = single(row);
    if (emu::isError(injected) == false) continue;
    if (service == "SmmInstallProtocolInterface" || (service == "SmmAllocatePool" && call >= 2)) continue;
    const emu::RunFacts& f = row.facts;
    EXPECT_TRUE(emu::isError(f.status)) << name(row) << ": " << emu::statusName(f.status);
    EXPECT_EQ(emu::installedBlocks(f), kPublished[0]) << name(row);
    EXPECT_TRUE(f.livePool.empty()) << name(row) << ": " << f.livePool.size() << " block(s) left";
  }
}

// Depth 2: every pair, the second fault on any call the first one's run made, so the
// frees that only a failed load makes are failed too; each pair runs once.
TEST(EmulatorFaultMatrixDepthTest, PairsReachTheCallsOfErrorPaths) {
  const emu::RunSettings settings{.imagePath = ORVALISK_IMAGE, .mapPath = ORVALISK_IMAGE_MAP};
  const emu::FaultMatrix matrix = emu::runFaultMatrix(settings, emu::Scenario::typical(), 2);
  EXPECT_TRUE(matrix.pass()) << matrix.failedRows() << " row(s) broke the load invariants";
  ASSERT_EQ(matrix.clean.facts.serviceCalls.end(),
            std::find_if(matrix.clean.facts.serviceCalls.begin(), matrix.clean.facts.serviceCalls.end(),
                         [](const auto& call) { return call.first == "SmmFreePool"; }))
      << "a typical load frees nothing";
  std::set<std::string> pairs;
  size_t freesFailed = 0;
  for (const auto& row : matrix.rows) {
    if (row.faults.size() != 2) continue;
    EXPECT_TRUE(pairs.insert(name(row)).second) << name(row) << " ran twice";
    std::string reversed = name({{row.faults[1], row.faults[0]}, {}, {}});
    EXPECT_EQ(pairs.count(reversed) && reversed != name(row), false) << name(row) << " ran in both orders";
    freesFailed += row.faults[1].service == sim::Service::SmmFreePool && emu::isError(row.faults[1].status);
  }
  EXPECT_GT(pairs.size(), matrix.rows.size() / 2);
  EXPECT_GT(freesFailed, 0u);
}

}  // namespace
