// Register map of the path to the log device: the root port and the bridge are type-1
// (PCI-to-PCI bridge) headers, the log device a type-0 header. Offsets are those of the
// configuration header.
#pragma once

#include <OrvaliskFacts.h>
#include <Uefi/UefiBaseType.h>

//
// Configuration header, common to both header types.
//
#define R_PCI_VENDOR_ID 0x00                // vendor ID (15:0), device ID (31:16)
#define V_PCI_VENDOR_ID_ABSENT 0xFFFFFFFFu  // a function that does not answer
#define R_PCI_COMMAND 0x04                  // command (15:0), status (31:16)
#define B_PCI_COMMAND_IO_SPACE BIT0
#define B_PCI_COMMAND_MEMORY_SPACE BIT1

//
// Type-1 (bridge) header.
//
#define R_PCI_BRIDGE_BUS_NUMBERS 0x18  // primary, secondary, subordinate, sec. latency
#define N_PCI_BRIDGE_BUS_PRIMARY 0
#define N_PCI_BRIDGE_BUS_SECONDARY 8
#define N_PCI_BRIDGE_BUS_SUBORDINATE 16           // secondary latency timer (31:24) stays 0
#define R_PCI_BRIDGE_IO_BASE_LIMIT 0x1C           // I/O base (7:0), I/O limit (15:8)
#define V_PCI_BRIDGE_IO_BASE_LIMIT_CLOSED 0x00F0  // base 0xF0 above limit 0x00: nothing forwarded
#define R_PCI_BRIDGE_MEMORY_BASE_LIMIT 0x20       // memory base (15:0), limit (31:16)
#define R_PCI_BRIDGE_PREFETCHABLE_BASE_LIMIT 0x24
// Base and limit each hold address bits 31:20 in bits 15:4 of their half.
#define B_PCI_BRIDGE_WINDOW_ADDRESS 0xFFF0u
#define N_PCI_BRIDGE_WINDOW_LIMIT 16

#define PCI_BRIDGE_BUS_NUMBERS(Primary, Secondary, Subordinate)                                            \
  (((UINT32)(Primary) << N_PCI_BRIDGE_BUS_PRIMARY) | ((UINT32)(Secondary) << N_PCI_BRIDGE_BUS_SECONDARY) | \
   ((UINT32)(Subordinate) << N_PCI_BRIDGE_BUS_SUBORDINATE))
#define PCI_BRIDGE_WINDOW(Base, Size)                       \
  ((((UINT32)(Base) >> 16) & B_PCI_BRIDGE_WINDOW_ADDRESS) | \
   (((((UINT32)(Base) + (UINT32)(Size)-1) >> 16) & B_PCI_BRIDGE_WINDOW_ADDRESS) << N_PCI_BRIDGE_WINDOW_LIMIT))

//
// Type-0 (endpoint) header.
//
#define R_PCI_BAR0 0x10
#define R_PCI_BAR1 0x14
#define R_PCI_BAR2 0x18
#define B_PCI_BAR_MEMORY_BASE 0xFFFFFFF0u  // bits 3:0 are type flags

//
// The path: root port 28.4 on the root bus, the bridge 0.0 on the root port's secondary
// bus, the log device 0.0 on the bridge's secondary bus.
//
#define LOG_ROOT_PORT_PCI_DEVICE 28
#define LOG_ROOT_PORT_PCI_FUNCTION 4
#define LOG_BRIDGE_PCI_DEVICE 0
#define LOG_BRIDGE_PCI_FUNCTION 0
#define LOG_DEVICE_PCI_DEVICE 0
#define LOG_DEVICE_PCI_FUNCTION 0

// Bus numbers the writer gives the path when firmware has not.
#define LOG_ROOT_BUS 0
#define LOG_SECONDARY_BUS 1

// BAR 0 of the log device, and the window both bridges forward (0x91F09100 for 16 MiB
// at 0x91000000).
#define V_LOG_DEVICE_BAR0 LOG_WINDOW_BASE
#define V_LOG_BRIDGE_WINDOW PCI_BRIDGE_WINDOW (LOG_WINDOW_BASE, LOG_WINDOW_SIZE)
static_assert (V_LOG_BRIDGE_WINDOW == 0x91F09100);

// The log area's layout (LOG_AREA_OFFSET, LOG_*_OFFSET, LOG_DATA_AREA_SIZE, LOG_AREA_ABSENT)
// comes with the window from OrvaliskFacts.h.
