#include "HostPlatform.h"

#include "HostBackend.h"

namespace testing_support {
namespace {

// The cast is valid only because the constructor stores a sim::Platform pointer as the context.
sim::Machine& machineOf(VOID* context) { return static_cast<sim::Platform*>(context)->machine(); }

UINT64 ioRead(VOID* context, UINT16 port, UINT8 width) { return machineOf(context).portRead(port, width); }
VOID ioWrite(VOID* context, UINT16 port, UINT8 width, UINT64 value) {
  machineOf(context).portWrite(port, width, value);
}
UINT64 mmioRead(VOID* context, UINT64 address, UINT8 width) { return machineOf(context).mmioRead(address, width); }
VOID mmioWrite(VOID* context, UINT64 address, UINT8 width, UINT64 value) {
  machineOf(context).mmioWrite(address, width, value);
}
UINT64 readMsr(VOID* context, UINT32 index) { return machineOf(context).readMsr(index); }
VOID breakpoint(VOID* context) { machineOf(context).breakpoint(0); }
VOID pause(VOID* context) { machineOf(context).pause(); }

}  // namespace

HostPlatformBinding::HostPlatformBinding(sim::Platform& platform) : platform_(platform) {
  HOST_BACKEND backend = {&platform_, ioRead, ioWrite, mmioRead, mmioWrite, readMsr, breakpoint, pause};
  HostBackendInstall(&backend);
}

// Installs null instead of restoring an earlier backend, so bindings must not be nested.
HostPlatformBinding::~HostPlatformBinding() { HostBackendInstall(nullptr); }

}  // namespace testing_support
