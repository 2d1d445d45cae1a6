// Serial hook: makes the two legacy UARTs reachable before the serial library touches
// them. The chipset forwards a legacy range to the LPC bus only when the sideband
// decode registers and the LPC bridge agree, and the UARTs answer only once their Super
// I/O logical devices are active at the expected bases.
#include <Library/IoLib.h>
#include <Library/PlatformHookLib.h>
#include <OrvaliskFacts.h>

#include "LpcBridgeRegs.h"
#include "PciCf8Regs.h"
#include "PlatformHookLibInternal.h"
#include "SidebandRegs.h"
#include "SuperIoRegs.h"

namespace {

constexpr UINT16 LPC_IO_DECODE_RANGES = (V_LPC_IOD_COMA_3F8 << N_LPC_IOD_COMA) |
                                        (V_LPC_IOD_COMB_2F8 << N_LPC_IOD_COMB) | (V_LPC_IOD_LPT_378 << N_LPC_IOD_LPT) |
                                        (V_LPC_IOD_FDD_370 << N_LPC_IOD_FDD);

// The printer range stays closed; the keyboard controller and both Super I/O
// configuration port pairs are opened with the serial and floppy ranges.
constexpr UINT16 LPC_IO_DECODE_ENABLES =
    B_LPC_IOE_COMA | B_LPC_IOE_COMB | B_LPC_IOE_FDD | B_LPC_IOE_KBC | B_LPC_IOE_SIO_2E2F | B_LPC_IOE_SIO_4E4F;

static_assert (LPC_IO_DECODE_RANGES == 0x1010);
// Where the two serial logical devices go: the ranges the decode above opens.
constexpr UINT16 SERIAL_A_IO_BASE = SERIAL_PORT_A_BASE;
constexpr UINT8 SERIAL_A_INTERRUPT = 4;
constexpr UINT16 SERIAL_B_IO_BASE = SERIAL_PORT_B_BASE;
constexpr UINT8 SERIAL_B_INTERRUPT = 3;

constexpr UINT8 HighByte (UINT16 Value) { return (UINT8)(Value >> 8); }
constexpr UINT8 LowByte (UINT16 Value) { return (UINT8)Value; }

static_assert (LPC_IO_DECODE_ENABLES == 0x340B);

UINT32 ReadSidebandBar0 (VOID)
{
  IoWrite32 (R_PCI_CONFIG_ADDRESS,
             PCI_CF8_ADDRESS (SIDEBAND_PCI_BUS, SIDEBAND_PCI_DEVICE, SIDEBAND_PCI_FUNCTION, R_SIDEBAND_BAR0));
  return IoRead32 (R_PCI_CONFIG_DATA);
}

// Firmware often hides 0:31.1 after early start-up (its configuration reads then return
// all ones), and a board may not have assigned the BAR yet. Either way there is no
// window to program: base + offset would land in ordinary memory, written from SMM.
BOOLEAN SidebandWindowDecodes (UINT32 Bar0)
{
  return Bar0 != V_SIDEBAND_BAR0_ABSENT && (Bar0 & B_SIDEBAND_BAR0_BASE) != 0;
}

// The register's other bits belong to other decoders and are kept as found.
VOID UpdateSidebandField (UINT32 Address, UINT32 FieldMask, UINT32 FieldValue)
{
  UINT32 Value = MmioRead32 (Address);
  MmioWrite32 (Address, (Value & ~FieldMask) | FieldValue);
}

VOID WriteLpcIoDecode (VOID)
{
  IoWrite32 (R_PCI_CONFIG_ADDRESS, PCI_CF8_ADDRESS (LPC_PCI_BUS, LPC_PCI_DEVICE, LPC_PCI_FUNCTION, R_LPC_IO_DECODE));
  IoWrite32 (R_PCI_CONFIG_DATA, ((UINT32)LPC_IO_DECODE_ENABLES << N_LPC_IO_DECODE_ENABLES) | LPC_IO_DECODE_RANGES);
}

VOID SuperIoWrite (UINT8 Register, UINT8 Value)
{
  IoWrite8 (R_SIO_INDEX, Register);
  IoWrite8 (R_SIO_DATA, Value);
}

UINT8 SuperIoRead (UINT8 Register)
{
  IoWrite8 (R_SIO_INDEX, Register);
  return IoRead8 (R_SIO_DATA);
}

UINT8 ReadLogicalDeviceActivate (UINT8 LogicalDevice)
{
  SuperIoWrite (R_SIO_LOGICAL_DEVICE, LogicalDevice);
  return SuperIoRead (R_SIO_ACTIVATE);
}

}  // namespace

extern "C" {

CONST SUPER_IO_REGISTER_VALUE mSuperIoSerialTable[SUPER_IO_SERIAL_TABLE_ENTRIES] = {
  { R_SIO_LOGICAL_DEVICE, V_SIO_LOGICAL_DEVICE_SERIAL_A },
  { R_SIO_BASE_ADDRESS_HIGH, HighByte (SERIAL_A_IO_BASE) },
  { R_SIO_BASE_ADDRESS_LOW, LowByte (SERIAL_A_IO_BASE) },
  { R_SIO_PRIMARY_INTERRUPT, SERIAL_A_INTERRUPT },
  { R_SIO_ACTIVATE, V_SIO_ACTIVATE_ON },
  { R_SIO_LOGICAL_DEVICE, V_SIO_LOGICAL_DEVICE_SERIAL_B },
  { R_SIO_BASE_ADDRESS_HIGH, HighByte (SERIAL_B_IO_BASE) },
  { R_SIO_BASE_ADDRESS_LOW, LowByte (SERIAL_B_IO_BASE) },
  { R_SIO_PRIMARY_INTERRUPT, SERIAL_B_INTERRUPT },
  { R_SIO_ACTIVATE, V_SIO_ACTIVATE_ON },
};
static_assert (sizeof (mSuperIoSerialTable) == 20);

VOID ConfigureSuperIoSerialPorts (VOID)
{
  // Both reads come first: earlier firmware that activated either device owns the
  // Super I/O set-up, and neither device is touched then.
  UINT8 SerialAActivate = ReadLogicalDeviceActivate (V_SIO_LOGICAL_DEVICE_SERIAL_A);
  UINT8 SerialBActivate = ReadLogicalDeviceActivate (V_SIO_LOGICAL_DEVICE_SERIAL_B);
  if (SerialAActivate == V_SIO_ACTIVATE_ON || SerialBActivate == V_SIO_ACTIVATE_ON) {
    return;
  }

  for (UINTN Index = 0; Index < ARRAY_SIZE (mSuperIoSerialTable); Index++) {
    SuperIoWrite (mSuperIoSerialTable[Index].Register, mSuperIoSerialTable[Index].Value);
  }
}

VOID EnableLpcSerialDecode (VOID)
{
  UINT32 Bar0 = ReadSidebandBar0 ();
  if (SidebandWindowDecodes (Bar0)) {
    // 32-bit address arithmetic: the window sits below 4 GiB.
    UINT32 WindowBase = Bar0 & B_SIDEBAND_BAR0_BASE;
    UpdateSidebandField (WindowBase + R_SIDEBAND_IO_DECODE_RANGES, B_SIDEBAND_IO_DECODE_RANGES,
                         LPC_IO_DECODE_RANGES & B_SIDEBAND_IO_DECODE_RANGES);
    UpdateSidebandField (WindowBase + R_SIDEBAND_IO_DECODE_ENABLES, B_SIDEBAND_IO_DECODE_ENABLES,
                         LPC_IO_DECODE_ENABLES & B_SIDEBAND_IO_DECODE_ENABLES);
  }
  // The LPC bridge's pair is written whole: nothing else lives in it.
  WriteLpcIoDecode ();
  ConfigureSuperIoSerialPorts ();
}

RETURN_STATUS EFIAPI PlatformHookSerialPortInitialize (VOID)
{
  EnableLpcSerialDecode ();
  return RETURN_SUCCESS;
}

}  // extern "C"
