// Module build settings and the names an EDK II build would generate for this module.
// Each _PCD_VALUE_ is defined once here; host test variants override with -D.
#pragma once

#include <OrvaliskFacts.h>
#include <Uefi/UefiBaseType.h>

#ifndef _PCD_VALUE_PcdUefiDriverRevision
#define _PCD_VALUE_PcdUefiDriverRevision 0x00000000U  // 0: no revision test
#endif
#ifndef _PCD_VALUE_PcdDriverUnloadImageCount
#define _PCD_VALUE_PcdDriverUnloadImageCount 0U  // 0: no unload handler
#endif
#ifndef _PCD_VALUE_PcdDebugPropertyMask
#define _PCD_VALUE_PcdDebugPropertyMask 0x1FU  // asserts, prints, breakpoint after an assert
#endif
#ifndef _PCD_VALUE_PcdFixedDebugPrintErrorLevel
#define _PCD_VALUE_PcdFixedDebugPrintErrorLevel 0xFFFFFFFFU
#endif
#ifndef _PCD_VALUE_PcdDebugPrintErrorLevelSeed
#define _PCD_VALUE_PcdDebugPrintErrorLevelSeed 0x00000000U  // 0: the mask comes from CMOS
#endif
#ifndef _PCD_VALUE_PcdMaximumAsciiStringLength
#define _PCD_VALUE_PcdMaximumAsciiStringLength 1000000U
#endif
#define _PCD_VALUE_PcdMaximumUnicodeStringLength 1000000U

// Serial console.
#ifndef _PCD_VALUE_PcdSerialRegisterBase
#define _PCD_VALUE_PcdSerialRegisterBase SERIAL_PORT_A_BASE
#endif
#ifndef _PCD_VALUE_PcdSerialRegisterStride
#define _PCD_VALUE_PcdSerialRegisterStride 1U
#endif
#define _PCD_VALUE_PcdSerialUseMmio 0U
#define _PCD_VALUE_PcdSerialRegisterAccessWidth 8U
#define _PCD_VALUE_PcdSerialUseHardwareFlowControl 0U
#define _PCD_VALUE_PcdSerialDetectCable 0U
#define _PCD_VALUE_PcdSerialLineControl 0x03U
#ifndef _PCD_VALUE_PcdSerialFifoControl
#define _PCD_VALUE_PcdSerialFifoControl 0x07U
#endif
#define _PCD_VALUE_PcdSerialExtendedTxFifoSize 64U
#define _PCD_VALUE_PcdSerialClockRate 1843200U
#ifndef _PCD_VALUE_PcdSerialBaudRate
#define _PCD_VALUE_PcdSerialBaudRate 115200U
#endif
// PCI serial-device list: empty, so it holds only the end marker (device number 0xFF).
#define _PCD_VALUE_PcdSerialPciDeviceInfo \
  {                                       \
    0xFF                                  \
  }
#define _PCD_SIZE_PcdSerialPciDeviceInfo 1U

#define _PCD_VALUE_PcdPciExpressBaseAddress PCI_EXPRESS_BASE_ADDRESS

// Memory-window log: every stored byte is XORed with this; the log reader uses the
// same value.
#ifndef _PCD_VALUE_PcdMemoryLogScrambleMask
#define _PCD_VALUE_PcdMemoryLogScrambleMask LOG_DEFAULT_SCRAMBLE_MASK
#endif

#define gEfiCallerBaseName "Orvalisk"
