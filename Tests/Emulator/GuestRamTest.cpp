// A restore gives the next run exactly the snapshot's memory: every page the guest stored
// into and every page host code wrote comes back, whether restore copies the changed
// pages back or drops them all, and also once a run has changed more pages than copying
// back is worth.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "BareGuest.h"
#include "emu/engine/GuestMachine.h"
#include "emu/engine/GuestRam.h"
#include "sim/Machine.h"

namespace {

using emu::GuestRam;

constexpr uint64_t kPage = GuestRam::kPageSize;
using bare::kCode, bare::kSentinel, bare::kStack;
constexpr uint64_t kHostOnly = 0x200000, kHostOnlySize = 0x10000;  // the guest may only read it
constexpr uint64_t kRam = 0x4000000, kRamSize = 0x1000000;         // 16 MiB, over eight 2 MiB blocks
constexpr uint64_t kParams = kRam;                                 // what the guest's loop is to do

// Stores `value` into `count` pages `stride` apart from `start`, all four read from kParams.
std::vector<uint8_t> storeLoop() {
  std::vector<uint8_t> code = {0x48, 0xBE};  // mov rsi, kParams
  for (int i = 0; i < 8; ++i) code.push_back(uint8_t(kParams >> (8 * i)));
  code.insert(code.end(), {
                              0x48, 0x8B, 0x3E,        // mov rdi, [rsi]       start
                              0x48, 0x8B, 0x4E, 0x08,  // mov rcx, [rsi + 8]   count
                              0x48, 0x8B, 0x56, 0x10,  // mov rdx, [rsi + 16]  stride
                              0x48, 0x8B, 0x46, 0x18,  // mov rax, [rsi + 24]  value
                              0x48, 0x89, 0x07,        // L: mov [rdi], rax
                              0x48, 0x01, 0xD7,        // add rdi, rdx
                              0x48, 0xFF, 0xC9,        // dec rcx
                              0x75, 0xF5,              // jnz L
                              0xC3,                    // ret
                          });
  return code;
}

// Bytes no other page holds: each word's own address.
void patternPage(uint64_t address, uint8_t* page) {
  for (uint64_t at = 0; at < kPage; at += 8) {
    const uint64_t word = address + at;
    std::memcpy(page + at, &word, 8);
  }
}

struct Engine {
  sim::Machine machine;
  emu::GuestMachine guest;
  std::vector<uint8_t> ram, hostOnly;  // the snapshot's bytes

  // `checked`: the middle of the RAM is checked RAM, whose stores the engine sees (only the
  // spans around it are asked of the kernel).
  Engine(GuestRam::Restore way, bool checked) : guest(true, way) {
    bare::setUp(guest, storeLoop());
    guest.setEngineCode(kCode + 0x400);
    guest.addArena(kHostOnly, kHostOnlySize);
    guest.addArena(kRam, kRamSize);
    guest.mapRam(kHostOnly, kHostOnlySize, emu::GuestMachine::kRead, "host-only memory", false);
    constexpr uint64_t kCheckedBase = kRam + 0x600000, kCheckedSize = 0x400000;
    if (checked) {
      guest.mapRam(kRam, kCheckedBase - kRam, emu::GuestMachine::kRead | emu::GuestMachine::kWrite, "RAM", true);
      guest.mapChecked(kCheckedBase, kCheckedSize, "checked RAM", true);
      guest.mapRam(kCheckedBase + kCheckedSize, kRam + kRamSize - kCheckedBase - kCheckedSize,
                   emu::GuestMachine::kRead | emu::GuestMachine::kWrite, "RAM", true);
    } else {
      guest.mapRam(kRam, kRamSize, emu::GuestMachine::kRead | emu::GuestMachine::kWrite, "RAM", true);
    }
    // The snapshot holds bytes of its own wherever the runs below store, and in between.
    uint8_t page[kPage];
    for (uint64_t address = kRam; address < kRam + kRamSize; address += 0x3000) {
      patternPage(address, page);
      guest.write(address, page, kPage);
    }
    patternPage(kHostOnly, page);
    guest.write(kHostOnly, page, kPage);
    guest.attach(machine);
    guest.snapshot();
    ram = bytes(kRam, kRamSize);
    hostOnly = bytes(kHostOnly, kHostOnlySize);
  }
  std::vector<uint8_t> bytes(uint64_t address, uint64_t size) {
    std::vector<uint8_t> out(size);
    guest.read(address, out.data(), size);
    return out;
  }
  // The guest stores `value` into `count` pages `stride` apart from `start`.
  void run(uint64_t start, uint64_t count, uint64_t stride, uint64_t value) {
    const uint64_t params[] = {start, count, stride, value};
    guest.write(kParams, params, sizeof params);
    const emu::Stop stop = guest.call(kCode, 0, 0, kStack + kPage, kSentinel, 10 * count + 100);
    ASSERT_EQ(stop.kind, emu::StopKind::Returned) << stop.message;
    uint64_t stored = 0;
    guest.read(start + (count - 1) * stride, &stored, sizeof stored);
    ASSERT_EQ(stored, value) << "the guest's last store";
  }
};

// Where the first byte of `actual` differs from `expected`, as an address; "" when none.
std::string firstDifference(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual, uint64_t base) {
  if (std::memcmp(expected.data(), actual.data(), expected.size()) == 0) return "";
  size_t at = 0;
  while (expected[at] == actual[at]) ++at;
  char text[64];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(base) + at);
  return text;
}

TEST(GuestRamTest, RestoreGivesBackTheSnapshotsBytesAfterGuestAndHostWrites) {
  struct Run {
    const char* what;
    uint64_t start, count, stride;
  };
  const Run runs[] = {
      {"pages far apart, in every 2 MiB block", kRam + 0x5000, 60, 0x41000},
      {"other pages, the earlier ones still copies", kRam + 0x9000, 40, 0x63000},
      {"more pages than are copied back", kRam + 0x2000, GuestRam::kMaxCopiedPages + 20, 0x11000},
      {"a few pages, once the arena was emptied", kRam + 0x1000, 5, 0x200000},
      {"the same few again", kRam + 0x1000, 5, 0x200000},
  };
  for (const auto& [way, checked] :
       {std::pair{GuestRam::Restore::Copying, false}, std::pair{GuestRam::Restore::Copying, true},
        std::pair{GuestRam::Restore::Dropping, true}}) {
    Engine e(way, checked);
    const std::string wayName = std::string(way == GuestRam::Restore::Copying ? "copying" : "dropping") +
                                (checked ? ", checked RAM in the middle" : "");
    for (const Run& run : runs) {
      e.run(run.start, run.count, run.stride, 0xC0FFEE00 + run.count);
      // Host code writes too: into RAM the guest stores into and into RAM it only reads.
      const uint8_t junk[24] = {1, 2, 3};
      e.guest.write(kRam + 0x7FF0, junk, sizeof junk);  // across a page boundary
      e.guest.fill(kHostOnly + 0x2FF8, 0xEE, 16);
      e.guest.restore();
      EXPECT_EQ(firstDifference(e.ram, e.bytes(kRam, kRamSize), kRam), "") << wayName << ", " << run.what;
      EXPECT_EQ(firstDifference(e.hostOnly, e.bytes(kHostOnly, kHostOnlySize), kHostOnly), "")
          << wayName << ", " << run.what;
    }
  }
}

// The kernel's page query from Linux 6.7 on: a wrong layout of its argument would make
// every restore drop every page without anything else to show for it.
bool kernelHasPageQuery() {
  utsname name{};
  unsigned major = 0, minor = 0;
  return uname(&name) == 0 && std::sscanf(name.release, "%u.%u", &major, &minor) == 2 &&
         (major > 6 || (major == 6 && minor >= 7));
}

// Stores made behind the accounting's back, as the guest's are, on RAM alone.
TEST(GuestRamTest, PagesStoredIntoDirectlyComeBackByCopying) {
  GuestRam ram(true);
  ram.addArena(kRam, kRamSize);
  ram.guestWritable(kRam, kRamSize);
  const uint64_t snapshotWord = 0x1122334455667788;
  ram.write(kRam + 0x3000, &snapshotWord, sizeof snapshotWord);
  ram.snapshot();
  for (int round = 0; round < 3; ++round) {
    for (uint64_t offset : {uint64_t{0x3000}, uint64_t{0x5FF000}, kRamSize - kPage}) {
      std::memset(ram.host(kRam + offset, kPage), 0xA5, kPage);
    }
    ram.restore();
    uint64_t word = 0;
    ASSERT_TRUE(ram.read(kRam + 0x3000, &word, sizeof word));
    EXPECT_EQ(word, snapshotWord) << "round " << round;
    for (uint64_t offset : {uint64_t{0x5FF000}, kRamSize - kPage}) {
      EXPECT_EQ(*ram.host(kRam + offset, 1), 0) << "round " << round << ", offset " << offset;
    }
  }
  if (kernelHasPageQuery()) EXPECT_EQ(ram.way(), GuestRam::Restore::Copying);
}

}  // namespace
