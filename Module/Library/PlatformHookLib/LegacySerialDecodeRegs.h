// Register map of what the serial hook programs: the legacy PCI configuration mechanism,
// the chipset's LPC decode (in the LPC bridge and mirrored in the sideband register
// window) and the Super I/O's Plug and Play configuration registers.
#pragma once

#include <Uefi/UefiBaseType.h>

//
// Legacy configuration mechanism: address dword to CF8, data dword at CFC.
//
#define PCI_CONFIGURATION_ADDRESS_PORT  0xCF8
#define PCI_CONFIGURATION_DATA_PORT     0xCFC
#define PCI_CF8_ENABLE                  0x80000000u
#define PCI_CF8_ADDRESS(Bus, Device, Function, Register)                      \
  (PCI_CF8_ENABLE | ((UINT32)(Bus) << 16) | ((UINT32)(Device) << 11) |         \
   ((UINT32)(Function) << 8) | (UINT32)(Register))

//
// 0:31.1 exposes the sideband register window through BAR 0; only its low dword is used.
//
#define SIDEBAND_PCI_BUS                0
#define SIDEBAND_PCI_DEVICE             31
#define SIDEBAND_PCI_FUNCTION           1
#define R_SIDEBAND_BAR0                 0x10
#define   B_SIDEBAND_BAR0_BASE          0xFFFFFF00u   // bits 7:0 are BAR type and flags
#define   SIDEBAND_BAR0_ABSENT          0xFFFFFFFFu   // what a hidden or absent function reads

//
// 0:31.0, the LPC bridge: I/O decode ranges (register 0x80, 16 bits) and I/O decode
// enables (register 0x82, 16 bits), written together as one dword at 0x80.
//
#define LPC_PCI_BUS                     0
#define LPC_PCI_DEVICE                  31
#define LPC_PCI_FUNCTION                0
#define R_LPC_IO_DECODE                 0x80
#define   N_LPC_IO_DECODE_ENABLES       16

//
// Decode ranges field layout (shared by the LPC bridge and the first sideband register).
//
#define B_LPC_IOD_COMA                  0x0007u   // first serial range select
#define   N_LPC_IOD_COMA                0
#define   V_LPC_IOD_COMA_3F8            0
#define B_LPC_IOD_COMB                  0x0070u   // second serial range select
#define   N_LPC_IOD_COMB                4
#define   V_LPC_IOD_COMB_2F8            1
#define B_LPC_IOD_LPT                   0x0300u   // printer range select
#define   N_LPC_IOD_LPT                 8
#define   V_LPC_IOD_LPT_378             0
#define B_LPC_IOD_FDD                   0x1000u   // floppy range select
#define   N_LPC_IOD_FDD                 12
#define   V_LPC_IOD_FDD_370             1

//
// Decode enables bits (shared by the LPC bridge and the second sideband register).
//
#define B_LPC_IOE_COMA                  0x0001u
#define B_LPC_IOE_COMB                  0x0002u
#define B_LPC_IOE_LPT                   0x0004u
#define B_LPC_IOE_FDD                   0x0008u
#define B_LPC_IOE_KBC                   0x0400u   // ports 0x60 and 0x64
#define B_LPC_IOE_SIO_2E2F              0x1000u
#define B_LPC_IOE_SIO_4E4F              0x2000u   // the Super I/O's configuration ports

//
// Sideband window: two decode registers that must match the LPC bridge's, or the cycles
// never reach the LPC bus. Each owns only the four range fields / four range enables.
//
#define R_SIDEBAND_IO_DECODE_RANGES     0xEF2770u
#define   B_SIDEBAND_IO_DECODE_RANGES   (B_LPC_IOD_COMA | B_LPC_IOD_COMB | B_LPC_IOD_LPT | B_LPC_IOD_FDD)
#define R_SIDEBAND_IO_DECODE_ENABLES    0xEF2774u
#define   B_SIDEBAND_IO_DECODE_ENABLES  (B_LPC_IOE_COMA | B_LPC_IOE_COMB | B_LPC_IOE_LPT | B_LPC_IOE_FDD)

static_assert (B_SIDEBAND_IO_DECODE_RANGES == 0x1377);
static_assert (B_SIDEBAND_IO_DECODE_ENABLES == 0x000F);

//
// Super I/O configuration, Plug and Play ISA layout: index port, then data port.
//
#define SIO_INDEX_PORT                  0x4E
#define SIO_DATA_PORT                   0x4F
#define R_SIO_LOGICAL_DEVICE            0x07
#define R_SIO_ACTIVATE                  0x30
#define   V_SIO_ACTIVATE_ON             0x01
#define R_SIO_BASE_ADDRESS_HIGH         0x60
#define R_SIO_BASE_ADDRESS_LOW          0x61
#define R_SIO_PRIMARY_INTERRUPT         0x70
#define SIO_SERIAL_A_LOGICAL_DEVICE     0x03   // the UART at 0x3F8
#define SIO_SERIAL_B_LOGICAL_DEVICE     0x02   // the UART at 0x2F8
