// 0:0.0, the host bridge: the platform mode byte that firmware leaves in configuration
// space. Mode 4 marks a platform on which the console must see working FIFOs.
#pragma once

#define HOST_BRIDGE_PCI_BUS 0
#define HOST_BRIDGE_PCI_DEVICE 0
#define HOST_BRIDGE_PCI_FUNCTION 0
#define R_HOST_BRIDGE_PLATFORM_MODE 0xFC
#define V_HOST_BRIDGE_PLATFORM_MODE_STRICT_FIFO 4
