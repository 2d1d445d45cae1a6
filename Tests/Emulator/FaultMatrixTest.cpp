// The fault matrix on the real image: every service call of a typical load failed in
// turn, each run held to what the module is meant to do with that failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "ShippedScenarios.h"
#include "emu/FaultMatrix.h"
#include "emu/base/EfiStatus.h"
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

// Rows of a status and its call; a table defect has none.
bool faulted(const emu::FaultRow& row) { return row.kind != emu::FaultRowKind::NullBootServices; }

Single single(const emu::FaultRow& row) {
  const sim::Fault& f = row.faults.at(0);
  return {sim::serviceSpec(f.service).name, f.call, f.status};
}

std::string name(const emu::FaultRow& row) {
  std::string text;
  for (const auto& f : row.faults) {
    text += (text.empty() ? "" : " + ") + std::string(sim::serviceSpec(f.service).name) + " #" +
            std::to_string(f.call) + " " + emu::statusName(f.status) + (f.staleOut ? " +stale" : "");
  }
  return text + " (" + emu::faultRowKindName(row.kind) + ")";
}

// Every call of the clean run, with every status its service may return and the warning,
// and once with a stale pointer left when its service hands one back; then one run with
// a null BootServices.
TEST_F(EmulatorFaultMatrixTest, CoversEveryCallOfTheCleanRun) {
  const auto& clean = matrix_->clean.facts;
  EXPECT_TRUE(matrix_->clean.verdict.pass);
  EXPECT_TRUE(matrix_->clean.faults.empty());
  ASSERT_EQ(clean.stop.kind, emu::StopKind::Returned);
  ASSERT_EQ(emu::installedBlocks(clean), kPublished[3]);
  std::map<std::string, size_t> rows;
  for (const auto& row : matrix_->rows) {
    if (row.kind == emu::FaultRowKind::NullBootServices) continue;
    ASSERT_EQ(row.faults.size(), 1u) << name(row);
    ++rows[single(row).service + " #" + std::to_string(single(row).call)];
  }
  size_t expected = 1;
  for (const auto& [service, count] : clean.serviceCalls) {
    const auto& spec = sim::serviceSpec(*sim::serviceFromName(service));
    const size_t perCall = spec.faultStatuses.size() + 1 + (spec.pointerOut ? 1 : 0);
    for (unsigned call = 1; call <= count; ++call) {
      EXPECT_EQ(rows[service + " #" + std::to_string(call)], perCall) << service << " #" << call;
    }
    expected += count * perCall;
  }
  EXPECT_EQ(matrix_->rows.size(), expected);
  EXPECT_EQ(matrix_->rows.back().kind, emu::FaultRowKind::NullBootServices);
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
    EXPECT_EQ(emu::isError(f.status), blocks < 3)
        << name(row) << ": " << emu::statusName(f.status) << ", " << published;
    EXPECT_LE(f.stackHighWater, f.stackSize) << name(row);
    EXPECT_TRUE(row.verdict.pass) << name(row) << ": " << row.verdict.failures.front();
  }
  EXPECT_TRUE(matrix_->pass());
}

// A failed call that still wrote a stale pointer ends the load exactly as the same failure
// without one: nothing calls through what it left.
TEST_F(EmulatorFaultMatrixTest, AStalePointerFromAFailedCallIsNeverUsed) {
  size_t stale = 0;
  for (const auto& row : matrix_->rows) {
    if (row.kind != emu::FaultRowKind::StaleOut) continue;
    ++stale;
    const auto plain = std::find_if(matrix_->rows.begin(), matrix_->rows.end(), [&](const emu::FaultRow& r) {
      if (r.kind != emu::FaultRowKind::Status) return false;
      const Single a = single(r), b = single(row);
      return a.service == b.service && a.call == b.call && a.injected == b.injected;
    });
    ASSERT_NE(plain, matrix_->rows.end()) << name(row);
    EXPECT_EQ(row.facts.status, plain->facts.status) << name(row);
    EXPECT_EQ(emu::installedBlocks(row.facts), emu::installedBlocks(plain->facts)) << name(row);
    EXPECT_EQ(row.facts.serviceCalls, plain->facts.serviceCalls) << name(row);
    EXPECT_EQ(row.facts.uarts[0].transcript, plain->facts.uarts[0].transcript) << name(row);
    EXPECT_EQ(row.facts.livePool.size(), plain->facts.livePool.size()) << name(row);
  }
  EXPECT_GE(stale, 9u) << "both lookups, the SMST, four allocations, three installations";
}

// A system table without boot services: every library that needs them reports it, no
// service is called at all, and the load fails with nothing published or left allocated.
TEST_F(EmulatorFaultMatrixTest, ANullBootServicesTableIsReportedAndFailsTheLoad) {
  const emu::FaultRow& row = matrix_->rows.back();
  ASSERT_EQ(row.kind, emu::FaultRowKind::NullBootServices);
  const emu::RunFacts& f = row.facts;
  EXPECT_EQ(emu::statusName(f.status), emu::statusName(kEfiOutOfResources));
  EXPECT_TRUE(f.serviceCalls.empty());
  EXPECT_TRUE(f.handles.empty());
  EXPECT_TRUE(f.livePool.empty());
  const std::string& console = f.uarts[0].transcript;
  for (const char* report : {"): gBS != ((void *) 0)\r\n", "): InternalSmmBase2 != ((void *) 0)\r\n",
                             "): gSmst != ((void *) 0)\r\n", "ASSERT_EFI_ERROR (Status = Not Found)"}) {
    EXPECT_NE(console.find(report), std::string::npos) << report << "\n" << console;
  }
}

// A warning is no failure: the load goes on exactly as the clean run.
TEST_F(EmulatorFaultMatrixTest, AWarningChangesNothing) {
  for (const auto& row : matrix_->rows) {
    if (!faulted(row) || single(row).injected != emu::kInjectedWarning) continue;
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
    if (row.kind != emu::FaultRowKind::Status) continue;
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
    if (row.kind != emu::FaultRowKind::Status) continue;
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
    emu::FaultRow swapped;
    swapped.kind = row.kind;
    swapped.faults = {row.faults[1], row.faults[0]};
    const std::string reversed = name(swapped);
    EXPECT_EQ(pairs.count(reversed) && reversed != name(row), false) << name(row) << " ran in both orders";
    freesFailed += row.faults[1].service == sim::Service::SmmFreePool && emu::isError(row.faults[1].status);
  }
  EXPECT_GT(pairs.size(), matrix.rows.size() / 2);
  EXPECT_GT(freesFailed, 0u);
}

}  // namespace

namespace {

// The matrix of a scenario that fails calls of its own is the matrix of that scenario: its
// clean row is the scenario as written (and passes its expect, as --scenario does), and
// every faulted row keeps the scenario's faults beside the injected one.
TEST(EmulatorFaultMatrixScenarioTest, EveryRowKeepsTheScenariosOwnFaults) {
  emu::RunSettings settings;
  settings.imagePath = ORVALISK_IMAGE;
  settings.mapPath = ORVALISK_IMAGE_MAP;
  size_t withFaults = 0;
  for (const emu::Scenario& scenario : shippedScenarios()) {
    if (scenario.smmCore.faults.empty()) continue;
    ++withFaults;
    const emu::RunOutcome plain = emu::runScenario(settings, scenario);
    ASSERT_TRUE(plain.verdict.pass) << scenario.name;
    const emu::FaultMatrix matrix = emu::runFaultMatrix(settings, scenario);
    EXPECT_TRUE(matrix.clean.verdict.pass)
        << scenario.name << ": " << ::testing::PrintToString(matrix.clean.verdict.failures);
    EXPECT_EQ(matrix.clean.facts.status, plain.facts.status) << scenario.name;
    EXPECT_EQ(matrix.clean.facts.serviceCalls, plain.facts.serviceCalls) << scenario.name;
    EXPECT_EQ(matrix.scenarioFaults.size(), scenario.smmCore.faults.size()) << scenario.name;
    EXPECT_NE(emu::faultMatrixText(matrix).find("Every row keeps the scenario's own faults: "), std::string::npos);
    // A row whose injected fault is a warning on a call the scenario does not fail runs as
    // the scenario does: the scenario's own faults were there too.
    for (const emu::FaultRow& row : matrix.rows) {
      if (row.faults.size() != 1 || row.faults[0].status != emu::kInjectedWarning) continue;
      const auto& own = scenario.smmCore.faults;
      const bool replaces = std::any_of(own.begin(), own.end(), [&](const sim::Fault& f) {
        return f.service == row.faults[0].service && f.call == row.faults[0].call;
      });
      if (!replaces) EXPECT_EQ(row.facts.status, plain.facts.status) << scenario.name << " " << row.faults[0].call;
    }
  }
  EXPECT_GE(withFaults, 8u);
}

}  // namespace
