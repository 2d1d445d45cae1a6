// 0:31.1 exposes the sideband register window through BAR 0 (only its low dword is
// used). Two registers in the window must match the LPC bridge's decode, or the cycles
// never reach the LPC bus; each owns only the four range fields / four range enables.
#pragma once

#include <Uefi/UefiBaseType.h>

#include "LpcBridgeRegs.h"

#define SIDEBAND_PCI_BUS 0
#define SIDEBAND_PCI_DEVICE 31
#define SIDEBAND_PCI_FUNCTION 1
#define R_SIDEBAND_BAR0 0x10
#define B_SIDEBAND_BAR0_BASE 0xFFFFFF00u    // bits 7:0 are BAR type and flags
#define V_SIDEBAND_BAR0_ABSENT 0xFFFFFFFFu  // what a hidden or absent function reads

#define R_SIDEBAND_IO_DECODE_RANGES 0xEF2770u
#define B_SIDEBAND_IO_DECODE_RANGES (B_LPC_IOD_COMA | B_LPC_IOD_COMB | B_LPC_IOD_LPT | B_LPC_IOD_FDD)
#define R_SIDEBAND_IO_DECODE_ENABLES 0xEF2774u
#define B_SIDEBAND_IO_DECODE_ENABLES (B_LPC_IOE_COMA | B_LPC_IOE_COMB | B_LPC_IOE_LPT | B_LPC_IOE_FDD)

static_assert (B_SIDEBAND_IO_DECODE_RANGES == 0x1377);
static_assert (B_SIDEBAND_IO_DECODE_ENABLES == 0x000F);
