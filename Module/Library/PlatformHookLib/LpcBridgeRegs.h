// 0:31.0, the LPC bridge: I/O decode ranges (register 0x80, 16 bits) and I/O decode
// enables (register 0x82, 16 bits), written together as one dword at 0x80. The field
// layouts are shared with the sideband window's copy of the decode.
#pragma once

#include <Uefi/UefiBaseType.h>

#define LPC_PCI_BUS 0
#define LPC_PCI_DEVICE 31
#define LPC_PCI_FUNCTION 0
#define R_LPC_IO_DECODE 0x80
#define N_LPC_IO_DECODE_ENABLES 16

//
// Decode ranges field layout.
//
#define B_LPC_IOD_COMA 0x0007u  // first serial range select
#define N_LPC_IOD_COMA 0
#define V_LPC_IOD_COMA_3F8 0
#define B_LPC_IOD_COMB 0x0070u  // second serial range select
#define N_LPC_IOD_COMB 4
#define V_LPC_IOD_COMB_2F8 1
#define B_LPC_IOD_LPT 0x0300u  // printer range select
#define N_LPC_IOD_LPT 8
#define V_LPC_IOD_LPT_378 0
#define B_LPC_IOD_FDD 0x1000u  // floppy range select
#define N_LPC_IOD_FDD 12
#define V_LPC_IOD_FDD_370 1

//
// Decode enables bits.
//
#define B_LPC_IOE_COMA 0x0001u
#define B_LPC_IOE_COMB 0x0002u
#define B_LPC_IOE_LPT 0x0004u
#define B_LPC_IOE_FDD 0x0008u
#define B_LPC_IOE_KBC 0x0400u  // ports 0x60 and 0x64
#define B_LPC_IOE_SIO_2E2F 0x1000u
#define B_LPC_IOE_SIO_4E4F 0x2000u  // the Super I/O's configuration ports
