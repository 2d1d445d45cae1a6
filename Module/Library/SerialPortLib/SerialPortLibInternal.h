// Internals of the dual serial console, shared with its host tests.
#pragma once

#include <Uefi/UefiBaseType.h>

#define SERIAL_PORT_COUNT 2

extern "C" {

// Both UARTs, driven alike and in this order. Independent of the register base
// setting, which names only the UART whose FIFO state gates a write.
extern CONST UINT16 mSerialPortList[SERIAL_PORT_COUNT];

UINT8 UartReadRegister (UINTN Base, UINTN Offset);
VOID UartWriteRegister (UINTN Base, UINTN Offset, UINT8 Value);

// The UART that gates writes; 0 when there is none. Touches no hardware with the PCI
// serial-device list empty.
UINTN QuerySerialRegisterBase (VOID);

// Whether the UART at Base may take another byte as far as flow control goes. With
// hardware flow control off it is always TRUE and reads nothing.
BOOLEAN UartIsWritable (UINTN Base);

}  // extern "C"
