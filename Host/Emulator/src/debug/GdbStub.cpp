#include "emu/debug/GdbStub.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "emu/base/EfiStatus.h"
#include "emu/base/LoadError.h"
#include "emu/base/Text.h"
#include "emu/debug/GdbRegisters.h"
#include "emu/debug/RspCodec.h"
#include "emu/engine/GuestMachine.h"

namespace emu {

namespace {

// Signal numbers as the protocol has them.
constexpr int kSigInt = 2, kSigIll = 4, kSigTrap = 5, kSigAbrt = 6, kSigKill = 9, kSigSegv = 11, kSigXcpu = 24;
constexpr unsigned kMaxWatches = 4;       // as many as the processor's debug registers
constexpr size_t kMaxBreakpoints = 4096;  // each is looked up before every instruction
constexpr uint64_t kMaxWatchLength = 8;
constexpr uint32_t kPollEvery = 1024;  // instructions between looks for an interrupt

using rsp::hexByte;
using rsp::hexNumber;
using rsp::hexOf;
using rsp::parseHex;
using rsp::parseHexBytes;

// "ADDR,LENGTH" (then `rest` is what follows the length).
bool parseRange(std::string_view text, uint64_t& address, uint64_t& length, std::string_view* rest = nullptr) {
  const size_t comma = text.find(',');
  if (comma == std::string_view::npos) return false;
  std::string_view lengthText = text.substr(comma + 1);
  const size_t end = lengthText.find_first_of(":,;");
  if (rest)
    *rest = end == std::string_view::npos ? std::string_view() : lengthText.substr(end);
  else if (end != std::string_view::npos)
    return false;
  const auto a = parseHex(text.substr(0, comma)), n = parseHex(lengthText.substr(0, end));
  if (!a || !n) return false;
  address = *a;
  length = *n;
  return true;
}

int signalFor(StopKind kind) {
  switch (kind) {
    case StopKind::Budget:
      return kSigXcpu;
    case StopKind::CpuException:
      return kSigIll;
    case StopKind::EngineError:
      return kSigAbrt;
    default:
      return kSigSegv;
  }
}

std::string signalName(int signal) {
  switch (signal) {
    case kSigInt:
      return "SIGINT";
    case kSigIll:
      return "SIGILL";
    case kSigTrap:
      return "SIGTRAP";
    case kSigAbrt:
      return "SIGABRT";
    case kSigSegv:
      return "SIGSEGV";
    case kSigXcpu:
      return "SIGXCPU";
    default:
      return "signal " + std::to_string(signal);
  }
}

// Error replies: the errno a client would recognise.
constexpr char kBadPacket[] = "E16", kBadMemory[] = "E0e", kNoRoom[] = "E10", kBadRegister[] = "E0d";

void note(const std::string& line) { std::fprintf(stderr, "orvalisk-emu: gdb: %s\n", line.c_str()); }

}  // namespace

GdbStub::GdbStub(const std::string& address) : listener_(std::make_unique<RspListener>(address)) {
  port_ = listener_->port();
}

GdbStub::~GdbStub() = default;

void GdbStub::attach(GuestMachine& guest, LoadedImage image) {
  guest_ = &guest;
  image_ = std::move(image);
}

bool GdbStub::accept() {
  const int fd = listener_->accept();
  listener_.reset();  // one client: a second one is refused
  if (fd < 0) {
    note("no client could connect; the run goes on without one");
    return false;
  }
  channel_.adopt(fd);
  active_ = true;
  return true;
}

// ---- the machine's events --------------------------------------------------------------

bool GdbStub::beforeInstruction(uint64_t rip) {
  if (killed_) return false;
  if (waiting_) {
    waiting_ = false;
    if (!accept()) return true;
    return stop(rip, kSigTrap, "", "stopped before the first instruction of the entry point", false) != Resume::Kill;
  }
  if (!active_ || ended_) return true;
  if (resumeAt_) {
    // Resumed at an address the client wrote into RIP: the engine starts over there, and
    // that instruction runs before anything stops (as a step from it would on hardware).
    const bool there = *resumeAt_ == rip;
    resumeAt_.reset();
    if (there) return true;
  }
  std::string extra;
  if (watchHit_) {
    const char* kind = watchHit_->kind == WatchKind::Write  ? "watch"
                       : watchHit_->kind == WatchKind::Read ? "rwatch"
                                                            : "awatch";
    extra = std::string(kind) + ":" + hexNumber(watchHit_->address) + ";";
    watchHit_.reset();
  } else if (!stepping_ && std::find(breakpoints_.begin(), breakpoints_.end(), rip) == breakpoints_.end()) {
    if (++polls_ < kPollEvery) return true;
    polls_ = 0;
    const RspChannel::Event event = channel_.poll();
    if (event == RspChannel::Event::Closed) letGo("the client closed the connection; the run goes on without it");
    if (event == RspChannel::Event::Flooded) {
      letGo("the client sent more than " + std::to_string(RspChannel::kMaxWaiting) +
            " bytes while the target ran; dropped, the run goes on without it");
    }
    if (event != RspChannel::Event::Interrupt) return true;
    return stop(rip, kSigInt, "", "interrupted by the client") != Resume::Kill;
  }
  return stop(rip, kSigTrap, extra, "") != Resume::Kill;
}

// RIP is past the INT3 already; the client sees the instruction itself, and resuming goes
// on after it as the run does without a debugger.
void GdbStub::breakpointInstruction(uint64_t rip) {
  if (!active_ || ended_) return;
  stop(rip, kSigTrap, "", "the module's breakpoint instruction (INT3) at " + guest_->where(rip));
}

void GdbStub::dataAccess(bool write, uint64_t address, unsigned size) {
  if (!active_ || ended_ || watches_.empty() || watchHit_) return;
  for (const Watch& watch : watches_) {
    const bool kindMatches = watch.kind == WatchKind::Access || (watch.kind == WatchKind::Write) == write;
    if (kindMatches && address < watch.address + watch.length && watch.address < address + size) {
      watchHit_ = watch;
      return;
    }
  }
}

// The guest cannot go on from here: whatever the client resumes with, the run ends.
void GdbStub::stopping(const Stop& stop) {
  if (!active_ || ended_) return;
  watchHit_.reset();
  this->stop(stop.rip, signalFor(stop.kind), "", stop.message);
  ended_ = true;  // what the engine still runs on its way out is no stop of the client's
}

void GdbStub::finish(const Stop& stop, uint64_t status) {
  if (!active_) return;
  active_ = false;
  if (!resumed_) {
    channel_.close();
    return;
  }
  if (stop.kind == StopKind::Returned) {
    const std::string text = "_ModuleEntryPoint returned " + statusName(status) + " (" + hex(status) + ")";
    channel_.send("O" + hexOf(text + "\n"));
    const int code = status == 0 ? 0 : (status & 0xFF) ? static_cast<int>(status & 0xFF) : 1;
    channel_.send("W" + hexByte(code));
  } else {
    channel_.send("O" + hexOf(stop.message + "\n"));
    channel_.send("X" + hexByte(signalFor(stop.kind)));
  }
  channel_.close();
}

void GdbStub::letGo(const std::string& why) {
  if (!active_) return;
  note(why);
  active_ = false;
  stepping_ = false;
  breakpoints_.clear();
  watches_.clear();
  watchHit_.reset();
  channel_.close();
}

// ---- stopped: the client's requests ----------------------------------------------------

std::string GdbStub::stopReply(int signal, const std::string& extra, const std::string& message) const {
  std::string reply = "T" + hexByte(signal) + "thread:1;";
  for (const unsigned number : {gdbRipRegister(), gdbRspRegister(), gdbRbpRegister()}) {
    reply += hexByte(static_cast<int>(number)) + ":" + readRegister(number) + ";";
  }
  reply += extra;
  // lldb shows the description in place of the signal's name: both are in it.
  if (!message.empty() && extra.empty()) reply += "description:" + hexOf(signalName(signal) + ": " + message) + ";";
  return reply;
}

GdbStub::Resume GdbStub::stop(uint64_t pc, int signal, const std::string& extra, const std::string& message,
                              bool announce) {
  pc_ = pc;
  stepping_ = false;
  lastSignal_ = signal;
  lastExtra_ = extra;
  lastStop_ = stopReply(signal, extra, message);
  lastMessage_ = message;  // with a symbol only when asked for: steps come by the thousand
  if (announce && resumed_ && !channel_.send(lastStop_)) {
    letGo("the client's connection broke; the run goes on without it");
    return Resume::Continue;
  }
  resumed_ = false;
  for (;;) {
    std::string packet;
    RspChannel::Fault fault = RspChannel::Fault::None;
    const RspChannel::Event event = channel_.receive(packet, fault);
    if (event == RspChannel::Event::Closed) {
      letGo("the client closed the connection; the run goes on without it");
      return Resume::Continue;
    }
    if (event != RspChannel::Event::Packet) continue;  // an interrupt while stopped changes nothing
    std::string reply;
    std::optional<Resume> resume;
    if (fault == RspChannel::Fault::Checksum) {
      note("a packet with a bad checksum" + std::string(channel_.acknowledging() ? " (asked for again)" : ""));
      if (channel_.acknowledging()) continue;
      reply = kBadPacket;
    } else if (fault == RspChannel::Fault::TooLong) {
      note("a packet longer than " + std::to_string(RspChannel::kMaxPacket) + " bytes, refused");
      reply = kBadPacket;
    } else {
      reply = handle(packet, resume);
    }
    if ((!resume || !reply.empty()) && !channel_.send(reply)) {
      letGo("the client's connection broke; the run goes on without it");
      return Resume::Continue;
    }
    if (stopAcknowledging_) {
      stopAcknowledging_ = false;
      channel_.stopAcknowledging();
    }
    if (!resume) continue;
    pc_.reset();
    resumeAt_ = std::exchange(writtenPc_, std::nullopt);
    if (*resume == Resume::Kill) {
      killed_ = true;
      active_ = false;
      channel_.close();
      note("the client killed the run");
    } else if (!active_) {
      channel_.close();
      note("the client detached; the run goes on without it");
    } else {
      resumed_ = true;
      stepping_ = *resume == Resume::Step;
    }
    return *resume;
  }
}

std::string GdbStub::handle(const std::string& packet, std::optional<Resume>& resume) {
  if (packet.empty()) return kBadPacket;
  const std::string_view arguments = std::string_view(packet).substr(1);
  switch (packet[0]) {
    case '?':
      return lastStop_ = stopReply(lastSignal_, lastExtra_, lastMessage_);  // as the registers are now
    case 'g':
      return readRegisters();
    case 'G': {
      size_t at = 1;
      for (unsigned number = 0; number < gdbRegisters().size() && at < packet.size(); ++number) {
        const size_t width = gdbRegisters()[number].bits / 4;
        if (!writeRegister(number, packet.substr(at, width))) return kBadRegister;
        at += width;
      }
      return "OK";
    }
    case 'p': {
      const auto number = parseHex(arguments);
      return number && *number < gdbRegisters().size() ? readRegister(static_cast<unsigned>(*number)) : kBadRegister;
    }
    case 'P': {
      const size_t equals = arguments.find('=');
      const auto number = parseHex(arguments.substr(0, equals));
      if (equals == std::string_view::npos || !number || *number >= gdbRegisters().size()) return kBadRegister;
      return writeRegister(static_cast<unsigned>(*number), std::string(arguments.substr(equals + 1))) ? "OK"
                                                                                                      : kBadRegister;
    }
    case 'm':
      return readMemory(std::string(arguments));
    case 'M':
      return writeMemory(std::string(arguments));
    case 'c':
    case 's':
      return resumeWith(packet[0], std::string(arguments), resume);
    case 'C':
    case 'S': {  // the signal is not delivered: the guest has no handlers
      const size_t semicolon = arguments.find(';');
      return resumeWith(static_cast<char>(packet[0] - 'A' + 'a'),
                        semicolon == std::string_view::npos ? "" : std::string(arguments.substr(semicolon + 1)),
                        resume);
    }
    case 'Z':
    case 'z':
      return breakpoint(packet);
    case 'D':
      active_ = false;
      resume = Resume::Continue;
      return "OK";
    case 'k':
      resume = Resume::Kill;
      return "X" + hexByte(kSigKill);
    case 'H':
    case 'T':
      return "OK";  // one thread, always alive
    case 'v':
      if (packet == "vCont?") return "vCont;c;C;s;S";
      if (packet.starts_with("vCont;")) {
        // One thread: the first action is the one for it.
        const char action = packet.size() > 6 ? static_cast<char>(packet[6] | 0x20) : 0;
        if (action != 'c' && action != 's') return kBadPacket;
        return resumeWith(action, "", resume);
      }
      return "";
    case 'q':
    case 'Q':
      return query(packet);
    default:
      return "";  // not supported
  }
}

std::string GdbStub::resumeWith(char action, const std::string& address, std::optional<Resume>& resume) {
  if (!address.empty()) {
    const auto pc = parseHex(address);
    if (!pc) return kBadPacket;
    if (!writeRegister(gdbRipRegister(), hexOf(&*pc, 8))) return kBadRegister;
  }
  resume = action == 's' ? Resume::Step : Resume::Continue;
  return "";
}

std::string GdbStub::query(const std::string& packet) {
  if (packet.starts_with("qSupported")) {
    return "PacketSize=" + hexNumber(RspChannel::kMaxPacket) +
           ";qXfer:features:read+;QStartNoAckMode+;swbreak+;hwbreak+;vContSupported+";
  }
  if (packet == "QStartNoAckMode") {
    stopAcknowledging_ = true;  // once the reply is out, acknowledged as usual
    return "OK";
  }
  if (packet.starts_with("qXfer:features:read:")) {
    const std::string rest = packet.substr(std::strlen("qXfer:features:read:"));
    const size_t colon = rest.find(':');
    if (colon == std::string::npos) return kBadPacket;
    return readXfer(rest.substr(0, colon), rest.substr(colon + 1), gdbTargetXml());
  }
  if (packet == "qC") return "QC1";
  if (packet == "qfThreadInfo") return "m1";
  if (packet == "qsThreadInfo") return "l";
  if (packet == "qAttached") return "1";
  if (packet.starts_with("qSymbol")) return "OK";
  if (packet == "qOffsets") {
    const std::string slide = hexNumber(image_.base - image_.preferred);
    return "Text=" + slide + ";Data=" + slide + ";Bss=" + slide;
  }
  if (packet.starts_with("qWatchpointSupportInfo")) return "num:" + std::to_string(kMaxWatches) + ";";
  if (packet.starts_with("qFileLoadAddress:")) {
    // Any file the client names is the image: it is the only one loaded.
    return hexNumber(image_.base);
  }
  if (packet.starts_with("qRcmd,")) return monitor(packet.substr(std::strlen("qRcmd,")));
  return "";
}

// ---- registers, memory, breakpoints ----------------------------------------------------

std::string GdbStub::readRegister(unsigned number) const {
  const GdbRegister& r = gdbRegisters()[number];
  uint8_t value[64] = {};
  if (number == gdbRipRegister() && pc_)
    std::memcpy(value, &*pc_, 8);
  else if (!guest_->readRegister(r.unicornId, value))
    return std::string(r.bits / 4, 'x');  // unavailable
  return hexOf(value, r.bits / 8);
}

std::string GdbStub::readRegisters() const {
  std::string out;
  for (unsigned number = 0; number < gdbRegisters().size(); ++number) out += readRegister(number);
  return out;
}

void GdbStub::noteChange(std::string what) {
  constexpr size_t kListed = 8;
  if (changeCount_++ < kListed) changes_.push_back(std::move(what));
}

bool GdbStub::writeRegister(unsigned number, const std::string& hexValue) {
  const GdbRegister& r = gdbRegisters()[number];
  const auto bytes = parseHexBytes(hexValue);
  if (!bytes || bytes->size() != r.bits / 8) return false;
  uint8_t value[64] = {};
  // What the engine holds beyond the protocol's width (Unicorn's wider views) stays.
  guest_->readRegister(r.unicornId, value);
  const bool same = std::memcmp(value, bytes->data(), bytes->size()) == 0;
  std::memcpy(value, bytes->data(), bytes->size());
  if (!guest_->writeRegister(r.unicornId, value)) return false;
  if (!same) noteChange(std::string("register ") + r.name);
  if (number == gdbRipRegister()) {
    uint64_t pc = 0;
    std::memcpy(&pc, value, sizeof pc);
    pc_ = writtenPc_ = pc;
    if (!same) lastWrittenRip_ = pc;
  }
  return true;
}

// Guest RAM, SMRAM and the core's tables as they are, whatever the guest may do there; a
// device window is refused (reading one would be a device access: a UART read pops its
// FIFO). A read that runs into such memory returns what comes before it.
std::string GdbStub::readMemory(const std::string& arguments) const {
  uint64_t address = 0, length = 0;
  if (!parseRange(arguments, address, length)) return kBadPacket;
  length = std::min<uint64_t>(length, RspChannel::kMaxPacket / 2 - 16);
  std::vector<uint8_t> bytes(length);
  size_t got = 0;
  while (got < length) {
    const uint64_t at = address + got;
    const size_t chunk =
        static_cast<size_t>(std::min<uint64_t>(length - got, GuestRam::kPageSize - (at % GuestRam::kPageSize)));
    try {
      guest_->read(at, bytes.data() + got, chunk);
    } catch (const GuestFault&) {
      break;
    }
    got += chunk;
  }
  if (got == 0 && length > 0) return kBadMemory;
  return hexOf(bytes.data(), got);
}

std::string GdbStub::writeMemory(const std::string& arguments) {
  uint64_t address = 0, length = 0;
  std::string_view rest;
  if (!parseRange(arguments, address, length, &rest) || rest.empty() || rest[0] != ':') return kBadPacket;
  const auto bytes = parseHexBytes(rest.substr(1));
  if (!bytes || bytes->size() != length) return kBadPacket;
  std::vector<uint8_t> before(bytes->size());
  try {
    guest_->read(address, before.data(), before.size());
  } catch (const GuestFault&) {
    before.clear();
  }
  try {
    guest_->write(address, bytes->data(), bytes->size());
  } catch (const GuestFault&) {
    return kBadMemory;
  }
  if (before == *bytes) return "OK";
  noteChange("memory " + hex(address) + ", " + std::to_string(bytes->size()) + " bytes");
  // New code where the target stands: the instruction there was decoded before the write,
  // so the run starts over at RIP (as a RIP write does) and the next step runs the new one.
  constexpr uint64_t kLongestInstruction = 15;
  if (pc_ && address < *pc_ + kLongestInstruction && *pc_ < address + length) {
    const uint64_t pc = *pc_;
    if (!writeRegister(gdbRipRegister(), hexOf(&pc, sizeof pc))) return kBadMemory;
  }
  return "OK";
}

// Z0/Z1 (software and hardware breakpoints alike: an address the engine stops before,
// nothing written into the code), Z2 to Z4 watchpoints.
std::string GdbStub::breakpoint(const std::string& packet) {
  const bool insert = packet[0] == 'Z';
  if (packet.size() < 3 || packet[2] != ',' || packet[1] < '0' || packet[1] > '4') return "";
  uint64_t address = 0, length = 0;
  std::string_view rest;
  if (!parseRange(std::string_view(packet).substr(3), address, length, &rest)) return kBadPacket;
  const int type = packet[1] - '0';
  if (type <= 1) {
    const auto at = std::find(breakpoints_.begin(), breakpoints_.end(), address);
    if (insert && at == breakpoints_.end()) {
      if (breakpoints_.size() >= kMaxBreakpoints) return kNoRoom;
      breakpoints_.push_back(address);
    }
    if (!insert && at != breakpoints_.end()) breakpoints_.erase(at);
    return "OK";
  }
  const auto kind = static_cast<WatchKind>(type);
  const auto same = [&](const Watch& w) { return w.address == address && w.length == length && w.kind == kind; };
  if (!insert) {
    std::erase_if(watches_, same);
    return "OK";
  }
  if (length == 0 || length > kMaxWatchLength) return kBadPacket;
  if (std::none_of(watches_.begin(), watches_.end(), same)) {
    if (watches_.size() >= kMaxWatches) return kNoRoom;
    watches_.push_back({address, length, kind});
  }
  return "OK";
}

std::string GdbStub::monitor(const std::string& hexCommand) {
  const auto bytes = parseHexBytes(hexCommand);
  if (!bytes) return kBadPacket;
  const std::string command(bytes->begin(), bytes->end());
  std::string text;
  if (command == "why")
    text = (lastMessage_.empty() ? "stopped at " + guest_->where(pc_.value_or(0)) : lastMessage_) + "\n";
  else if (command == "where")
    text = "the image " + std::filesystem::path(image_.path).filename().string() + " is loaded at " + hex(image_.base) +
           "\n";
  else
    text = "monitor commands: why (the one line behind the last stop), where (the image's load address)\n";
  channel_.send("O" + hexOf(text));
  return "OK";
}

// "ANNEX:OFFSET,LENGTH" of `document`: 'm' and a part, or 'l' and the last part.
std::string GdbStub::readXfer(const std::string& annex, const std::string& range, const std::string& document) const {
  if (annex != "target.xml") return "E00";
  uint64_t offset = 0, length = 0;
  if (!parseRange(range, offset, length)) return kBadPacket;
  if (offset >= document.size()) return "l";
  length = std::min<uint64_t>(length, RspChannel::kMaxPacket - 16);
  const std::string part = document.substr(offset, length);
  return (offset + part.size() >= document.size() ? "l" : "m") + part;
}

}  // namespace emu
