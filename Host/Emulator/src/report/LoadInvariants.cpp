#include "emu/report/LoadInvariants.h"

#include <algorithm>

#include "emu/base/Text.h"
#include "sim/smm/LoadInvariants.h"

namespace emu {

namespace {

// The guest's memory as the SMM core's checks read it.
class GuestView : public sim::Memory {
 public:
  explicit GuestView(const SmmLoad& load) : load_(load) {}
  void read(uint64_t address, void* out, size_t size) const override {
    const std::vector<uint8_t> bytes = load_.guestBytes(address, size);
    std::copy(bytes.begin(), bytes.end(), static_cast<uint8_t*>(out));
  }
  void write(uint64_t address, const void*, size_t size) override {
    throw GuestFault{address, size, true};
  }  // never: the checks read

 private:
  const SmmLoad& load_;
};

bool anyUartStuck(const SmmLoad& load) {
  const auto& uarts = load.options().platform.uarts;
  return std::any_of(uarts.begin(), uarts.end(), [](const auto& uart) { return uart.stuck; });
}

}  // namespace

std::vector<std::string> brokenLoadInvariants(const SmmLoad& load) {
  const Stop& stop = load.stop();
  if (stop.kind == StopKind::Budget && anyUartStuck(load)) return {};
  if (stop.kind != StopKind::Returned)
    return {std::string("did not return: ") + stopKindName(stop.kind) + ": " + stop.message};
  std::vector<std::string> broken;
  for (const auto& v : load.guardViolations()) {
    broken.push_back(std::string("guard refused a ") + v.direction + " of " + hex(v.address) + " by " + v.where);
  }
  for (auto& read : uninitialisedReadsJudged(load)) broken.push_back(std::move(read));
  try {
    const GuestView memory(load);
    if (std::string why = sim::checkLoad(load.options().smmCore, load.core(), memory, load.status()); !why.empty()) {
      broken.push_back(why);
    }
  } catch (const GuestFault& fault) {
    broken.push_back("an installed interface points outside guest RAM: " + hex(fault.address));
  }
  return broken;
}

std::vector<std::string> uninitialisedReadsJudged(const SmmLoad& load) {
  std::vector<std::string> reads;
  if (load.core().unservedSuccess()) return reads;
  for (const auto& read : load.uninitialisedReads()) reads.push_back(read.what);
  return reads;
}

}  // namespace emu
