// The memory-window log: appends message bytes, scrambled, to the log area of the PCI
// device two bridges below root port 0:28.4. When firmware has not numbered that path
// yet, each call programs it, writes, and clears it again before returning.
#include <Library/BaseLib.h>
#include <Library/IoLib.h>
#include <Library/MemoryLogLib.h>
#include <Library/PcdLib.h>
#include <Library/PciLib.h>

#include "LogDeviceRegs.h"
#include "MemoryLogInternal.h"

namespace {

constexpr UINT32 MSR_IA32_APIC_BASE = 0x1B;
constexpr UINT64 APIC_BASE_BSP = BIT8;  // set on the bootstrap processor only

constexpr UINT16 PCI_COMMAND_DECODE = B_PCI_COMMAND_IO_SPACE | B_PCI_COMMAND_MEMORY_SPACE;
// BARs 1 and 2 get all ones: the device's other ranges are left at their sizing value,
// so nothing else of the device is placed in the window.
constexpr UINT32 PCI_BASE_ADDRESS_UNPLACED = 0xFFFFFFFF;

UINTN RootPortRegister (UINT8 RootBus, UINT16 Register)
{
  return PCI_LIB_ADDRESS (RootBus, LOG_ROOT_PORT_PCI_DEVICE, LOG_ROOT_PORT_PCI_FUNCTION, Register);
}

UINTN BridgeRegister (UINT8 SecondaryBus, UINT16 Register)
{
  return PCI_LIB_ADDRESS (SecondaryBus, LOG_BRIDGE_PCI_DEVICE, LOG_BRIDGE_PCI_FUNCTION, Register);
}

// The device sits on the bus right behind the bridge; the bus number wraps at 8 bits.
UINT8 LogDeviceBus (UINT8 SecondaryBus) { return (UINT8)(SecondaryBus + 1); }

UINTN LogDeviceRegister (UINT8 SecondaryBus, UINT16 Register)
{
  return PCI_LIB_ADDRESS (LogDeviceBus (SecondaryBus), LOG_DEVICE_PCI_DEVICE, LOG_DEVICE_PCI_FUNCTION, Register);
}

// The same base serves a path this module programs and one firmware left: the device's
// BAR is never read back.
UINT32 LogAreaBase (VOID) { return (V_LOG_DEVICE_BAR0 & B_PCI_BAR_MEMORY_BASE) + LOG_AREA_OFFSET; }

// The bridges are programmed upstream first: a bridge's registers can only be reached
// once the one above it forwards to its bus.
VOID EnableRootPort (UINT8 RootBus, UINT8 SecondaryBus, UINT32 WindowValue)
{
  PciWrite32 (RootPortRegister (RootBus, R_PCI_BRIDGE_BUS_NUMBERS),
              PCI_BRIDGE_BUS_NUMBERS (RootBus, SecondaryBus, LogDeviceBus (SecondaryBus)));
  PciWrite16 (RootPortRegister (RootBus, R_PCI_BRIDGE_IO_BASE_LIMIT), V_PCI_BRIDGE_IO_BASE_LIMIT_CLOSED);
  PciWrite32 (RootPortRegister (RootBus, R_PCI_BRIDGE_MEMORY_BASE_LIMIT), WindowValue);
  PciWrite32 (RootPortRegister (RootBus, R_PCI_BRIDGE_PREFETCHABLE_BASE_LIMIT), WindowValue);
  PciWrite16 (RootPortRegister (RootBus, R_PCI_COMMAND), PCI_COMMAND_DECODE);
}

VOID EnableBridge (UINT8 SecondaryBus, UINT32 WindowValue)
{
  UINT8 DeviceBus = LogDeviceBus (SecondaryBus);

  PciWrite32 (BridgeRegister (SecondaryBus, R_PCI_BRIDGE_BUS_NUMBERS),
              PCI_BRIDGE_BUS_NUMBERS (SecondaryBus, DeviceBus, DeviceBus));
  PciWrite32 (BridgeRegister (SecondaryBus, R_PCI_BRIDGE_MEMORY_BASE_LIMIT), WindowValue);
  PciWrite32 (BridgeRegister (SecondaryBus, R_PCI_BRIDGE_PREFETCHABLE_BASE_LIMIT), WindowValue);
  PciWrite16 (BridgeRegister (SecondaryBus, R_PCI_COMMAND), PCI_COMMAND_DECODE);
}

// The command register is written as a whole dword: 0 in the status half clears nothing.
VOID EnableLogDevice (UINT8 SecondaryBus, UINT32 BarValue)
{
  PciWrite32 (LogDeviceRegister (SecondaryBus, R_PCI_BAR0), BarValue);
  PciWrite32 (LogDeviceRegister (SecondaryBus, R_PCI_BAR1), PCI_BASE_ADDRESS_UNPLACED);
  PciWrite32 (LogDeviceRegister (SecondaryBus, R_PCI_BAR2), PCI_BASE_ADDRESS_UNPLACED);
  PciWrite32 (LogDeviceRegister (SecondaryBus, R_PCI_COMMAND), PCI_COMMAND_DECODE);
}

VOID DisableLogDevice (UINT8 SecondaryBus)
{
  PciWrite32 (LogDeviceRegister (SecondaryBus, R_PCI_COMMAND), 0);
  PciWrite32 (LogDeviceRegister (SecondaryBus, R_PCI_BAR0), 0);
  PciWrite32 (LogDeviceRegister (SecondaryBus, R_PCI_BAR1), 0);
  PciWrite32 (LogDeviceRegister (SecondaryBus, R_PCI_BAR2), 0);
}

VOID DisableBridge (UINT8 SecondaryBus)
{
  PciWrite32 (BridgeRegister (SecondaryBus, R_PCI_BRIDGE_BUS_NUMBERS), 0);
  PciWrite16 (BridgeRegister (SecondaryBus, R_PCI_COMMAND), 0);
  PciWrite32 (BridgeRegister (SecondaryBus, R_PCI_BRIDGE_MEMORY_BASE_LIMIT), 0);
  PciWrite32 (BridgeRegister (SecondaryBus, R_PCI_BRIDGE_PREFETCHABLE_BASE_LIMIT), 0);
}

VOID DisableRootPort (UINT8 RootBus)
{
  PciWrite16 (RootPortRegister (RootBus, R_PCI_COMMAND), 0);
  PciWrite16 (RootPortRegister (RootBus, R_PCI_BRIDGE_IO_BASE_LIMIT), 0);
  PciWrite32 (RootPortRegister (RootBus, R_PCI_BRIDGE_MEMORY_BASE_LIMIT), 0);
  PciWrite32 (RootPortRegister (RootBus, R_PCI_BRIDGE_PREFETCHABLE_BASE_LIMIT), 0);
  // Last: once the root port loses its bus numbers nothing behind it can be reached.
  PciWrite32 (RootPortRegister (RootBus, R_PCI_BRIDGE_BUS_NUMBERS), 0);
}

UINT8 ScrambleByte (CHAR8 Byte) { return (UINT8)((UINT8)Byte ^ FixedPcdGet8 (PcdMemoryLogScrambleMask)); }

// Appends at the write index, which is read once and written back once. The data area
// does not wrap: once the index reaches its end the rest of the message is dropped and
// the index is pinned at the end.
VOID LogAreaAppend (UINT32 LogBase, CONST CHAR8 *Buffer, UINTN Length)
{
  UINT32 Index;

  if (MmioRead32 (LogBase + LOG_PRESENCE_WORD_OFFSET) == LOG_AREA_ABSENT) {
    return;
  }

  Index = MmioRead32 (LogBase + LOG_WRITE_INDEX_OFFSET);
  for (; Length != 0; Length--, Buffer++, Index++) {
    if (Index >= LOG_DATA_AREA_SIZE) {
      MmioWrite32 (LogBase + LOG_WRITE_INDEX_OFFSET, LOG_DATA_AREA_SIZE);
      return;
    }

    MmioWrite8 (LogBase + LOG_DATA_OFFSET + Index, ScrambleByte (*Buffer));
  }

  MmioWrite32 (LogBase + LOG_WRITE_INDEX_OFFSET, Index);
}

}  // namespace

extern "C" {

BOOLEAN EFIAPI MemoryLogIsBsp (VOID) { return (AsmReadMsr64 (MSR_IA32_APIC_BASE) & APIC_BASE_BSP) != 0; }

EFI_STATUS EFIAPI MemoryLogEnableDevice (IN UINT8 RootBus, IN UINT8 SecondaryBus, IN UINT32 BarValue,
                                         IN UINT32 WindowValue)
{
  EnableRootPort (RootBus, SecondaryBus, WindowValue);
  EnableBridge (SecondaryBus, WindowValue);
  EnableLogDevice (SecondaryBus, BarValue);

  if (PciRead32 (LogDeviceRegister (SecondaryBus, R_PCI_VENDOR_ID)) == V_PCI_VENDOR_ID_ABSENT) {
    MemoryLogDisableDevice (RootBus, SecondaryBus);
    return EFI_NOT_FOUND;
  }

  return EFI_SUCCESS;
}

// A bridge forwards configuration requests only to the buses between its secondary and
// subordinate numbers, so each function is cleared while the bridges above it still
// route to it: the device, then the bridge, then the root port.
VOID EFIAPI MemoryLogDisableDevice (IN UINT8 RootBus, IN UINT8 SecondaryBus)
{
  DisableLogDevice (SecondaryBus);
  DisableBridge (SecondaryBus);
  DisableRootPort (RootBus);
}

VOID EFIAPI MemoryLogWrite (IN CONST CHAR8 *Buffer, IN UINTN Length)
{
  UINT32 BusRegister;
  BOOLEAN OwnPath;

  // Nothing can be reported from here (the debug library calls in), so a buffer that
  // cannot be read is refused before any access.
  if ((Buffer == nullptr) && (Length != 0)) {
    return;
  }

  if (!MemoryLogIsBsp ()) {
    return;
  }

  // Bus numbers 0: firmware has not set the path up, so this call does, for itself only.
  BusRegister = PciRead32 (RootPortRegister (LOG_ROOT_BUS, R_PCI_BRIDGE_BUS_NUMBERS));
  OwnPath = (BOOLEAN)(BusRegister == 0);
  if (OwnPath &&
      EFI_ERROR (MemoryLogEnableDevice (LOG_ROOT_BUS, LOG_SECONDARY_BUS, V_LOG_DEVICE_BAR0, V_LOG_BRIDGE_WINDOW))) {
    return;
  }

  LogAreaAppend (LogAreaBase (), Buffer, Length);

  if (OwnPath) {
    MemoryLogDisableDevice (LOG_ROOT_BUS, LOG_SECONDARY_BUS);
  }
}

}  // extern "C"
