// Super I/O configuration, Plug and Play ISA layout: a register index to the index port,
// then its value at the data port.
#pragma once

#define R_SIO_INDEX 0x4E
#define R_SIO_DATA 0x4F
#define R_SIO_LOGICAL_DEVICE 0x07
#define V_SIO_LOGICAL_DEVICE_SERIAL_A 0x03  // the UART at 0x3F8
#define V_SIO_LOGICAL_DEVICE_SERIAL_B 0x02  // the UART at 0x2F8
#define R_SIO_ACTIVATE 0x30
#define V_SIO_ACTIVATE_ON 0x01
#define R_SIO_BASE_ADDRESS_HIGH 0x60
#define R_SIO_BASE_ADDRESS_LOW 0x61
#define R_SIO_PRIMARY_INTERRUPT 0x70
