// ns per call of AsciiSPrint and of snprintf on the module's own formats, and their ratio.
// The two formats differ where the libraries do: snprintf has no "%r" (the status name is
// passed as a string) and writes '\n' as is.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include <Library/PrintLib.h>

namespace {

constexpr size_t kBufferSize = 256;  // the debug library's message buffer

void printLibAssertLine(benchmark::State& state) {
  char buffer[kBufferSize];
  for (auto _ : state) {
    UINTN n = AsciiSPrint(buffer, sizeof buffer, "ASSERT [%a] %a(%d): %a\n", "Orvalisk",
                          "Universal/Smm/Orvalisk/Orvalisk.cpp", 123, "GuidHob != ((void *) 0)");
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
}

void snprintfAssertLine(benchmark::State& state) {
  char buffer[kBufferSize];
  for (auto _ : state) {
    int n = std::snprintf(buffer, sizeof buffer, "ASSERT [%s] %s(%d): %s\r\n", "Orvalisk",
                          "Universal/Smm/Orvalisk/Orvalisk.cpp", 123, "GuidHob != ((void *) 0)");
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
}

void printLibStatus(benchmark::State& state) {
  char buffer[kBufferSize];
  for (auto _ : state) {
    UINTN n = AsciiSPrint(buffer, sizeof buffer, "\nASSERT_EFI_ERROR (Status = %r)\n", RETURN_NOT_FOUND);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
}

void snprintfStatus(benchmark::State& state) {
  char buffer[kBufferSize];
  const char* name = "Not Found";
  benchmark::DoNotOptimize(name);
  for (auto _ : state) {
    int n = std::snprintf(buffer, sizeof buffer, "\r\nASSERT_EFI_ERROR (Status = %s)\r\n", name);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
}

void printLibNumbers(benchmark::State& state) {
  char buffer[kBufferSize];
  for (auto _ : state) {
    UINTN n = AsciiSPrint(buffer, sizeof buffer, "bus %02x dev %x fn %d reg 0x%08X = %lx (%d)\n", 1u, 0x1Cu, 4,
                          0x80000000u, 0xFEDCBA9876543210ull, -42);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
}

void snprintfNumbers(benchmark::State& state) {
  char buffer[kBufferSize];
  for (auto _ : state) {
    int n = std::snprintf(buffer, sizeof buffer, "bus %02x dev %x fn %d reg 0x%08X = %llx (%d)\r\n", 1u, 0x1Cu, 4,
                          0x80000000u, 0xFEDCBA9876543210ull, -42);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
}

BENCHMARK(printLibAssertLine);
BENCHMARK(snprintfAssertLine);
BENCHMARK(printLibStatus);
BENCHMARK(snprintfStatus);
BENCHMARK(printLibNumbers);
BENCHMARK(snprintfNumbers);

// Keeps the console output and remembers each benchmark's time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // With repetitions the median stands for the benchmark.
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      nsPerOp_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void printRatios() const {
    std::printf("\n%-12s %14s %14s %8s\n", "format", "AsciiSPrint", "snprintf", "ratio");
    for (const char* format : {"AssertLine", "Status", "Numbers"}) {
      auto oursRun = nsPerOp_.find(std::string("printLib") + format);
      auto libcRun = nsPerOp_.find(std::string("snprintf") + format);
      if (oursRun == nsPerOp_.end() || libcRun == nsPerOp_.end()) continue;  // filtered out
      double ours = oursRun->second;
      double libc = libcRun->second;
      std::printf("%-12s %11.1f ns %11.1f ns %7.2fx\n", format, ours, libc, ours / libc);
    }
  }

 private:
  std::map<std::string, double> nsPerOp_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  return 0;
}
