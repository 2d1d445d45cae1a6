// Register map of the path to the log device and of the log area in its memory window.
// Root port and bridge are type-1 (PCI-to-PCI bridge) headers, the log device a type-0
// header; the offsets below are those of the configuration header.
#pragma once

#include <OrvaliskFacts.h>
#include <Uefi/UefiBaseType.h>

//
// Configuration header, common to both header types.
//
constexpr UINT16 PCI_VENDOR_ID_OFFSET = 0x00;  // vendor ID (15:0), device ID (31:16)
constexpr UINT16 PCI_COMMAND_OFFSET   = 0x04;  // command (15:0), status (31:16)
constexpr UINT32   PCI_COMMAND_IO_SPACE     = BIT0;
constexpr UINT32   PCI_COMMAND_MEMORY_SPACE = BIT1;

// A function that does not answer reads all ones.
constexpr UINT32 PCI_ABSENT_ID = 0xFFFFFFFF;

//
// Type-1 (bridge) header.
//
constexpr UINT16 PCI_BRIDGE_BUS_NUMBERS_OFFSET = 0x18;  // primary, secondary, subordinate, sec. latency
constexpr UINT16 PCI_BRIDGE_IO_BASE_LIMIT_OFFSET = 0x1C;  // I/O base (7:0), I/O limit (15:8)
constexpr UINT16 PCI_BRIDGE_MEMORY_BASE_LIMIT_OFFSET = 0x20;  // memory base (15:0), limit (31:16)
constexpr UINT16 PCI_BRIDGE_PREFETCHABLE_BASE_LIMIT_OFFSET = 0x24;

// I/O base 0xF0 above I/O limit 0x00: the window is empty and no I/O is forwarded.
constexpr UINT16 PCI_BRIDGE_IO_WINDOW_CLOSED = 0x00F0;

// Bus-number register: primary bus (7:0), secondary bus (15:8), subordinate bus (23:16);
// the secondary latency timer (31:24) stays 0.
constexpr UINT32 PciBridgeBusNumbers (UINT8 Primary, UINT8 Secondary, UINT8 Subordinate)
{
  return (UINT32)Primary | ((UINT32)Secondary << 8) | ((UINT32)Subordinate << 16);
}

//
// Type-0 (endpoint) header.
//
constexpr UINT16 PCI_BASE_ADDRESS_0_OFFSET = 0x10;
constexpr UINT16 PCI_BASE_ADDRESS_1_OFFSET = 0x14;
constexpr UINT16 PCI_BASE_ADDRESS_2_OFFSET = 0x18;
// Bits 3:0 of a memory BAR are type flags, not address.
constexpr UINT32 PCI_BASE_ADDRESS_MEMORY_MASK = 0xFFFFFFF0;

//
// The path: root port 28.4 on the root bus, the bridge 0.0 on the root port's secondary
// bus, the log device 0.0 on the bridge's secondary bus.
//
constexpr UINT8 LOG_ROOT_PORT_DEVICE   = 28;
constexpr UINT8 LOG_ROOT_PORT_FUNCTION = 4;
constexpr UINT8 LOG_BRIDGE_DEVICE      = 0;
constexpr UINT8 LOG_BRIDGE_FUNCTION    = 0;
constexpr UINT8 LOG_DEVICE_DEVICE      = 0;
constexpr UINT8 LOG_DEVICE_FUNCTION    = 0;

// Bus numbers the writer gives the path when firmware has not.
constexpr UINT8 LOG_ROOT_BUS      = 0;
constexpr UINT8 LOG_SECONDARY_BUS = 1;

// BAR 0 of the log device, and the window both bridges forward: the base in bits 15:4 of
// the low half, the limit in bits 15:4 of the high half, each as address bits 31:20 (so
// 0x91F09100 for 16 MiB at 0x91000000).
constexpr UINT32 LOG_DEVICE_BAR_VALUE = LOG_WINDOW_BASE;
constexpr UINT32 PciBridgeWindow (UINT32 Base, UINT32 Size)
{
  return ((Base >> 16) & 0xFFF0) | (((Base + Size - 1) >> 16) & 0xFFF0) << 16;
}
constexpr UINT32 LOG_BRIDGE_WINDOW_VALUE = PciBridgeWindow (LOG_WINDOW_BASE, LOG_WINDOW_SIZE);
static_assert (LOG_BRIDGE_WINDOW_VALUE == 0x91F09100);

// The log area's layout (LOG_AREA_OFFSET, LOG_*_OFFSET, LOG_DATA_AREA_SIZE, LOG_AREA_ABSENT)
// comes with the window from OrvaliskFacts.h.
