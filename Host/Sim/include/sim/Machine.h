// The simulated machine: port and memory buses, MSRs, a virtual clock, the access trace
// and the breakpoint log. Host tests and the emulator drive the same instance.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/BuiltState.h"
#include "sim/Device.h"
#include "sim/Trace.h"

namespace sim {

// Virtual time, advanced by every access (and by anything else that models delay).
class Clock {
 public:
  uint64_t nowNs() const { return nowNs_; }
  void advance(uint64_t ns) { nowNs_ += ns; }

 private:
  uint64_t nowNs_ = 0;
};

struct Breakpoint {
  uint64_t address;  // guest address of the INT3 (0 in host tests)
  uint64_t timeNs;
  size_t traceIndex;  // trace size when it was taken: what came before and after
};

using AccessObserver = std::function<void(const Access&)>;
using BreakpointObserver = std::function<void(const Breakpoint&)>;
using SpinObserver = std::function<void()>;

// What a run changes on the machine itself (its devices keep their own): kept as the
// board built it and put back by Machine::reset().
struct MachineState {
  std::map<uint32_t, uint64_t> msrs_;
  std::vector<Breakpoint> breakpoints_;
  uint64_t breakpointCount_ = 0;
  size_t breakpointLimit_ = 0;
  std::vector<AccessObserver> observers_, writeObservers_;
  std::vector<BreakpointObserver> breakpointObservers_;
  std::vector<SpinObserver> spinObservers_;
  std::vector<uint64_t> accessCounts_;  // by DeviceId index
  uint64_t accessBudget_ = 0;
  Clock clock_;
  Trace trace_;  // a reset keeps the records' memory: the next run records into it
};

class Machine : private BuiltState<MachineState> {
 public:
  // Accesses are counted under the name of the device that decoded them, MSR reads under
  // the processor's, and accesses nobody decoded under kUndecoded.
  static constexpr const char* kCpu = "cpu";
  static constexpr const char* kUndecoded = "none";

  // What one access costs on the virtual clock (an LPC/port cycle is about a microsecond).
  static constexpr uint64_t kPortAccessNs = 1000;
  static constexpr uint64_t kMmioAccessNs = 250;

  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Devices are tried in the order they were added; the first to decode wins.
  template <class T, class... Args>
  T& add(Args&&... args) {
    auto device = std::make_unique<T>(std::forward<Args>(args)...);
    T& ref = *device;
    device->decodeEpoch_ = &decodeEpoch_;
    deviceIds_.push_back(DeviceId::of(ref.name()));
    enlist(deviceIds_.back());
    devices_.push_back(std::move(device));
    ++decodeEpoch_;
    return ref;
  }

  // The machine and every device as built (the board calls this once it is set up), and
  // back to that state: the same machine as a new board of the same configuration.
  void keepAsBuilt();
  void reset();
  // What a device was reconfigured behind the machine's back (host set-up) may decode
  // elsewhere now.
  void decodeMoved() { ++decodeEpoch_; }

  uint64_t portRead(uint16_t port, unsigned width);
  void portWrite(uint16_t port, unsigned width, uint64_t value);
  // Up to `times` more reads of the port just read, made one after another as a polling
  // loop makes them, for as long as the device says each answers `value`: recorded,
  // counted, timed and observed exactly as that many portRead() calls. Returns how many.
  uint64_t repeatPortRead(uint16_t port, unsigned width, uint64_t value, uint64_t times);
  uint64_t mmioRead(uint64_t address, unsigned width);
  void mmioWrite(uint64_t address, unsigned width, uint64_t value);

  // MSRs not set read 0, as Unicorn's do.
  uint64_t readMsr(uint32_t index);
  void setMsr(uint32_t index, uint64_t value) { msrs_[index] = value; }

  // PAUSE in a polling loop: the processor idles for kPauseNs of virtual time and the
  // spin observers (a debugger waiting to release the loop) run.
  static constexpr uint64_t kPauseNs = 100;
  void pause();
  using SpinObserver = sim::SpinObserver;
  void observeSpins(SpinObserver observer) { spinObservers_.push_back(std::move(observer)); }

  // INT3 seen by the debugger; observers run after it is recorded, then execution resumes.
  void breakpoint(uint64_t address);
  // The breakpoints kept: every one, or the first `limitBreakpoints` of them.
  const std::vector<Breakpoint>& breakpoints() const { return breakpoints_; }
  uint64_t breakpointCount() const { return breakpointCount_; }
  // Past `kept` breakpoints (0: no limit) only the count grows: a guest that spins on INT3
  // must not grow the log with the time it spins.
  void limitBreakpoints(size_t kept) { breakpointLimit_ = kept; }

  // Called after every access is recorded (a debugger agent watching a port, a test).
  using Observer = AccessObserver;
  void observe(Observer observer) { observers_.push_back(std::move(observer)); }
  // Called after every write is recorded (a debugger agent watching its marker port).
  void observeWrites(Observer observer) { writeObservers_.push_back(std::move(observer)); }
  using BreakpointObserver = sim::BreakpointObserver;
  void observeBreakpoints(BreakpointObserver observer) { breakpointObservers_.push_back(std::move(observer)); }

  // Host tests of code that polls without a bound: past this many accesses the machine
  // reports the device the code was waiting on and aborts the process (a death test turns
  // that into a failure message instead of a hang). 0: no budget.
  void setAccessBudget(uint64_t accesses) { accessBudget_ = accesses; }

  Clock& clock() { return clock_; }
  const Clock& clock() const { return clock_; }
  Trace& trace() { return trace_; }
  const Trace& trace() const { return trace_; }
  // Accesses per decoding device name ("none" for undecoded ones).
  std::map<std::string, uint64_t> accessCounts() const;
  // Every name accessCounts() may hold: each device's own, in the order they were added,
  // then kCpu and kUndecoded.
  std::vector<std::string> deviceNames() const;

 private:
  void finish(Space space, Direction direction, unsigned width, DeviceId device, uint64_t address, uint64_t value,
              uint64_t costNs);
  [[noreturn]] void budgetExhausted(const Access& access) const;
  void enlist(DeviceId id);

  // Which device decoded an access at (address, width) last, while no write has moved a
  // decode since: a direct-mapped cache in front of the scan over every device.
  struct DecodeSlot {
    uint64_t address = 0;
    uint32_t width = 0, epoch = 0;
    int32_t device = -1;  // -1: none decodes
  };
  static constexpr size_t kDecodeSlots = 256;
  using DecodeCache = std::array<DecodeSlot, kDecodeSlots>;
  template <class Access>
  int32_t decode(DecodeCache& cache, uint64_t address, unsigned width, Access&& access);
  // The slot of (address, width), and whether it still says who decodes there.
  static DecodeSlot& slotOf(DecodeCache& cache, uint64_t address, unsigned width) {
    return cache[(address ^ (address >> 8) ^ width) % kDecodeSlots];
  }
  bool current(const DecodeSlot& slot, uint64_t address, unsigned width) const {
    return slot.epoch == decodeEpoch_ && slot.address == address && slot.width == width;
  }
  // The name an access is counted under: the decoding device's, or none.
  DeviceId idOf(int32_t device) const { return device < 0 ? DeviceId() : deviceIds_[static_cast<size_t>(device)]; }
  DecodeCache portDecode_{}, mmioDecode_{};
  uint32_t decodeEpoch_ = 1;

  std::vector<std::unique_ptr<Device>> devices_;
  std::vector<DeviceId> deviceIds_;  // of devices_, by position
};

}  // namespace sim
