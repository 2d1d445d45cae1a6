// Binds the host build of the module to a simulated platform: while an instance lives,
// every port, MMIO, MSR access and INT3 of the module goes to that platform's machine.
#pragma once

#include "sim/board/Platform.h"

namespace testing_support {

class HostPlatformBinding {
 public:
  explicit HostPlatformBinding(sim::Platform& platform);
  ~HostPlatformBinding();
  HostPlatformBinding(const HostPlatformBinding&) = delete;
  HostPlatformBinding& operator=(const HostPlatformBinding&) = delete;

 private:
  sim::Platform& platform_;
};

}  // namespace testing_support
