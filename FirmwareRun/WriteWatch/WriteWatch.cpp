// QEMU TCG plugin: records every memory write made by code running inside a watched range
// (the firmware's SMRAM) to an address outside it, and every read it makes of a device
// region (MMIO or unassigned space; reads of RAM are left out), one line per distinct
// (code address, target, size), as the access happens - so the record survives QEMU being
// ended from its monitor. Lines: "write|read pc=0x... addr=0x... size=N region=NAME io=0|1".
//
//   -plugin libqemu-write-watch.so,code=0x7F000000-0x80000000,out=writes.txt
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <tuple>

#include "QemuPluginApi.h"

extern "C" {
__attribute__((visibility("default"))) extern const int qemu_plugin_version;
const int qemu_plugin_version = 1;
}

namespace {

struct Watch {
  uint64_t begin = 0, end = 0;  // the watched range [begin, end)
  std::FILE* out = nullptr;
  std::mutex lock;
  std::set<std::tuple<bool, uint64_t, uint64_t, unsigned>> seen;
};
Watch watch;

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
  std::fprintf(watch.out, "%s pc=0x%016" PRIx64 " addr=0x%016" PRIx64 " size=%u region=%s io=%d\n",
               store ? "write" : "read", pc, target, size, region ? region : "unknown", io ? 1 : 0);
  std::fflush(watch.out);
}

void onTranslate(qemu_plugin_id_t, qemu_plugin_tb* tb) {
  const size_t count = qemu_plugin_tb_n_insns(tb);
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

bool parseRange(const char* text, uint64_t& begin, uint64_t& end) {
  char* rest = nullptr;
  begin = std::strtoull(text, &rest, 0);
  if (rest == text || *rest != '-') return false;
  const char* second = rest + 1;
  end = std::strtoull(second, &rest, 0);
  return rest != second && *rest == '\0' && begin < end;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t*,
                                                                           int argc, char** argv) {
  std::string out;
  bool haveRange = false;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "code=", 5) == 0) {
      haveRange = parseRange(argv[i] + 5, watch.begin, watch.end);
    } else if (std::strncmp(argv[i], "out=", 4) == 0) {
      out = argv[i] + 4;
    } else {
      std::fprintf(stderr, "write watch: unknown argument %s (code=BEGIN-END, out=FILE)\n", argv[i]);
      return -1;
    }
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
