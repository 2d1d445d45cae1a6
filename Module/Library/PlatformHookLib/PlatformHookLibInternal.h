// Internals of the serial hook, shared with its host tests.
#pragma once

#include <Uefi/UefiBaseType.h>

typedef struct {
  UINT8 Register;
  UINT8 Value;
} SUPER_IO_REGISTER_VALUE;

#define SUPER_IO_SERIAL_TABLE_ENTRIES 10

extern "C" {

// Both serial logical devices, programmed and activated in table order.
extern CONST SUPER_IO_REGISTER_VALUE mSuperIoSerialTable[SUPER_IO_SERIAL_TABLE_ENTRIES];

// Opens the chipset's legacy decode (sideband window, then the LPC bridge) and ends by
// calling ConfigureSuperIoSerialPorts.
VOID EnableLpcSerialDecode (VOID);

// Writes mSuperIoSerialTable unless earlier firmware already activated either serial
// logical device. Leaves logical device 2 selected.
VOID ConfigureSuperIoSerialPorts (VOID);

}  // extern "C"
