// QEMU TCG plugin: records every memory write made by code running inside a watched range
// (the firmware's SMRAM) to an address outside it, and every read it makes of a device
// region (MMIO or unassigned space; reads of RAM are left out), one line per distinct
// (code address, target, size), as the access happens - so the record survives QEMU being
// ended from its monitor. Lines: "write|read pc=0x... addr=0x... size=N region=NAME io=0|1";
// a region QEMU gives no name is "unnamed" (QEMU would make one up from a host pointer,
// different on every boot).
//
// With hold=FILE, entry=RVA and entry-bytes=HEX it also catches the driver just before its
// entry point runs: the first block translated inside the watched range at an address with
// the entry point's page offset whose code starts with the entry point's bytes. It writes
// "entry pc=0x... base=0x..." to FILE and keeps that block from running until FILE is
// removed (at most a minute), so whoever reads FILE can stop the machine there first.
//
//   -plugin libqemu-write-watch.so,code=0x7F000000-0x80000000,out=writes.txt
//   -plugin ...,hold=held.txt,entry=0x21D7,entry-bytes=41574156...
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "QemuPluginApi.h"

extern "C" {
// QEMU looks both up by these names.
// NOLINTBEGIN(readability-identifier-naming)
__attribute__((visibility("default"))) extern const int qemu_plugin_version;
const int qemu_plugin_version = 1;
// NOLINTEND(readability-identifier-naming)
}

namespace {

struct Watch {
  uint64_t begin = 0, end = 0;  // the watched range [begin, end)
  std::FILE* out = nullptr;
  std::mutex lock;
  std::set<std::tuple<bool, uint64_t, uint64_t, unsigned>> seen;
};
Watch watch;

// The entry hold: where the driver's entry point lies in its image and how its code starts.
struct Hold {
  std::string file;
  uint64_t entryRva = 0;
  std::vector<uint8_t> entryBytes;
  bool done = false;
};
Hold hold;
constexpr uint64_t kPageMask = 0xFFF;
constexpr size_t kMinimumMatch = 8;  // a shorter first block would say too little

bool inside(uint64_t address) { return address >= watch.begin && address < watch.end; }

void onAccess(unsigned int, qemu_plugin_meminfo_t info, uint64_t vaddr, void* userdata) {
  // QEMU 7.2 calls back for every access whatever the registration asked for.
  const bool store = qemu_plugin_mem_is_store(info);
  const uint64_t pc = reinterpret_cast<uintptr_t>(userdata);
  const qemu_plugin_hwaddr* hw = qemu_plugin_get_hwaddr(info, vaddr);
  const bool io = hw && qemu_plugin_hwaddr_is_io(hw);
  if (!store && !io) return;
  const uint64_t target = hw ? qemu_plugin_hwaddr_phys_addr(hw) : vaddr;
  const unsigned size = 1u << qemu_plugin_mem_size_shift(info);
  if (inside(target)) return;
  std::lock_guard<std::mutex> guard(watch.lock);
  if (!watch.seen.emplace(store, pc, target, size).second) return;
  const char* region = hw ? qemu_plugin_hwaddr_device_name(hw) : "unknown";
  if (!region) region = "unknown";
  if (std::strncmp(region, "anon", 4) == 0) region = "unnamed";
  std::fprintf(watch.out, "%s pc=0x%016" PRIx64 " addr=0x%016" PRIx64 " size=%u region=%s io=%d\n",
               store ? "write" : "read", pc, target, size, region, io ? 1 : 0);
  std::fflush(watch.out);
}

// Whether the block starting at pc is the driver's entry point: its instructions' bytes
// agree with the entry point's for as long as both go.
bool isEntry(const qemu_plugin_tb* tb, size_t count, uint64_t pc) {
  if (!inside(pc) || (pc & kPageMask) != (hold.entryRva & kPageMask)) return false;
  size_t matched = 0;
  for (size_t i = 0; i < count && matched < hold.entryBytes.size(); ++i) {
    const qemu_plugin_insn* insn = qemu_plugin_tb_get_insn(tb, i);
    const auto* bytes = static_cast<const uint8_t*>(qemu_plugin_insn_data(insn));
    const size_t size = std::min(qemu_plugin_insn_size(insn), hold.entryBytes.size() - matched);
    if (std::memcmp(bytes, hold.entryBytes.data() + matched, size) != 0) return false;
    matched += size;
  }
  return matched >= std::min(kMinimumMatch, hold.entryBytes.size());
}

// Announces the entry point and waits, inside the translation, until the file is gone: the
// block has not run yet, and a stop requested meanwhile takes effect before its first
// instruction.
void holdAtEntry(uint64_t pc) {
  hold.done = true;
  if (std::FILE* out = std::fopen(hold.file.c_str(), "w")) {
    std::fprintf(out, "entry pc=0x%" PRIx64 " base=0x%" PRIx64 "\n", pc, pc - hold.entryRva);
    std::fclose(out);
  } else {
    std::fprintf(stderr, "write watch: cannot write %s\n", hold.file.c_str());
    return;
  }
  for (int waited = 0; waited < 6000; ++waited) {
    if (std::FILE* still = std::fopen(hold.file.c_str(), "r")) {
      std::fclose(still);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } else {
      return;
    }
  }
  std::fprintf(stderr, "write watch: %s was not removed within a minute; going on\n", hold.file.c_str());
}

void onTranslate(qemu_plugin_id_t, qemu_plugin_tb* tb) {
  const size_t count = qemu_plugin_tb_n_insns(tb);
  if (!hold.file.empty() && !hold.done && count > 0) {
    const uint64_t first = qemu_plugin_insn_vaddr(qemu_plugin_tb_get_insn(tb, 0));
    if (isEntry(tb, count, first)) holdAtEntry(first);
  }
  for (size_t i = 0; i < count; ++i) {
    qemu_plugin_insn* insn = qemu_plugin_tb_get_insn(tb, i);
    const uint64_t pc = qemu_plugin_insn_vaddr(insn);
    if (inside(pc)) {
      qemu_plugin_register_vcpu_mem_cb(insn, onAccess, QEMU_PLUGIN_CB_NO_REGS, QEMU_PLUGIN_MEM_RW,
                                       reinterpret_cast<void*>(static_cast<uintptr_t>(pc)));
    }
  }
}

void onExit(qemu_plugin_id_t, void*) {
  if (watch.out) std::fclose(watch.out);
  watch.out = nullptr;
}

bool parseBytes(const char* text, std::vector<uint8_t>& bytes) {
  const size_t length = std::strlen(text);
  if (length == 0 || length % 2 != 0) return false;
  for (size_t i = 0; i < length; i += 2) {
    char pair[3] = {text[i], text[i + 1], 0};
    char* rest = nullptr;
    bytes.push_back(static_cast<uint8_t>(std::strtoul(pair, &rest, 16)));
    if (*rest != '\0') return false;
  }
  return true;
}

bool parseRange(const char* text, uint64_t& begin, uint64_t& end) {
  char* rest = nullptr;
  begin = std::strtoull(text, &rest, 0);
  if (rest == text || *rest != '-') return false;
  const char* second = rest + 1;
  end = std::strtoull(second, &rest, 0);
  return rest != second && *rest == '\0' && begin < end;
}

}  // namespace

// NOLINTNEXTLINE(readability-identifier-naming): the entry QEMU calls
extern "C" __attribute__((visibility("default"))) int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t*,
                                                                          int argc, char** argv) {
  std::string out;
  bool haveRange = false;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "code=", 5) == 0) {
      haveRange = parseRange(argv[i] + 5, watch.begin, watch.end);
    } else if (std::strncmp(argv[i], "out=", 4) == 0) {
      out = argv[i] + 4;
    } else if (std::strncmp(argv[i], "hold=", 5) == 0) {
      hold.file = argv[i] + 5;
    } else if (std::strncmp(argv[i], "entry=", 6) == 0) {
      hold.entryRva = std::strtoull(argv[i] + 6, nullptr, 0);
    } else if (std::strncmp(argv[i], "entry-bytes=", 12) == 0) {
      if (!parseBytes(argv[i] + 12, hold.entryBytes)) {
        std::fprintf(stderr, "write watch: entry-bytes=%s is not an even number of hex digits\n", argv[i] + 12);
        return -1;
      }
    } else {
      std::fprintf(
          stderr,
          "write watch: unknown argument %s (code=BEGIN-END, out=FILE, hold=FILE, entry=RVA, entry-bytes=HEX)\n",
          argv[i]);
      return -1;
    }
  }
  if (!hold.file.empty() && (hold.entryRva == 0 || hold.entryBytes.empty())) {
    std::fprintf(stderr, "write watch: hold=FILE needs entry=RVA and entry-bytes=HEX\n");
    return -1;
  }
  if (!haveRange || out.empty()) {
    std::fprintf(stderr, "write watch: needs code=BEGIN-END (BEGIN < END) and out=FILE\n");
    return -1;
  }
  watch.out = std::fopen(out.c_str(), "w");
  if (!watch.out) {
    std::fprintf(stderr, "write watch: cannot write %s\n", out.c_str());
    return -1;
  }
  qemu_plugin_register_vcpu_tb_trans_cb(id, onTranslate);
  qemu_plugin_register_atexit_cb(id, onExit, nullptr);
  return 0;
}
