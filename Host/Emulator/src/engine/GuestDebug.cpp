// The machine's side of a debugger: its hooks on data accesses and its registers.
#include "GuestHooks.h"

namespace emu {

void GuestMachine::Hooks::access(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
  auto* self = static_cast<GuestMachine*>(user);
  if (self->debug_) self->debug_->dataAccess(type == UC_MEM_WRITE, address, static_cast<unsigned>(size));
}

// Data accesses are hooked only while a debugger listens: the hook's mere presence sends
// every access through the slow path, and translations made without it do not call it.
void GuestMachine::setDebugHook(DebugHook* hook) {
  if (hook && !accessHook_) {
    uc_hook handle;
    check(uc_hook_add(uc_, &handle, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&Hooks::access), this,
                      1, 0),
          "access hook");
    accessHook_ = handle;
  } else if (!hook && accessHook_) {
    check(uc_hook_del(uc_, accessHook_), "access hook");
    accessHook_ = 0;
  }
  debug_ = hook;
  forgetTranslations();
}

bool GuestMachine::readRegister(int id, void* value) const { return uc_reg_read(uc_, id, value) == UC_ERR_OK; }

bool GuestMachine::writeRegister(int id, const void* value) { return uc_reg_write(uc_, id, value) == UC_ERR_OK; }

}  // namespace emu
