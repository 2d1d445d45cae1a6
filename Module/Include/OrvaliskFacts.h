// What the module and the tools that load, drive or read it must agree on: the data
// blocks it publishes, the board resources it talks to and the layout of the log it
// leaves. Plain constants, so that the module's settings and register maps and the host
// side all take them from here.
#pragma once

//
// The three platform data blocks: the GUID HOB each arrives in, the SMM protocol its
// SMRAM copy is published under, and the bytes copied (the first of the HOB's data).
//
#define DATA_BLOCK1_HOB_GUID                                                       \
  {                                                                                \
    0x7650a0f2, 0x0d91, 0x4b0c, { 0x92, 0x3b, 0xbd, 0xcf, 0x22, 0xd1, 0x64, 0x35 } \
  }
#define DATA_BLOCK2_HOB_GUID                                                       \
  {                                                                                \
    0x5ac718a1, 0xfba0, 0x4f5f, { 0xaf, 0x9f, 0x20, 0x4a, 0x1a, 0xf6, 0x15, 0x32 } \
  }
#define DATA_BLOCK3_HOB_GUID                                                       \
  {                                                                                \
    0xbea8d1f4, 0xc2fd, 0x4d74, { 0xbd, 0xf2, 0xb7, 0xb5, 0x40, 0x34, 0xd7, 0xc0 } \
  }
#define DATA_BLOCK1_PROTOCOL_GUID                                                  \
  {                                                                                \
    0xe7039336, 0x70a9, 0x42f6, { 0x8d, 0x58, 0xcb, 0x5f, 0x23, 0xab, 0x02, 0xd0 } \
  }
#define DATA_BLOCK2_PROTOCOL_GUID                                                  \
  {                                                                                \
    0xcec51df0, 0x8233, 0x4cda, { 0xad, 0xf6, 0xb3, 0x7d, 0xd5, 0xeb, 0x44, 0xe1 } \
  }
#define DATA_BLOCK3_PROTOCOL_GUID                                                  \
  {                                                                                \
    0x93e49ce5, 0x789e, 0x4ffe, { 0xb9, 0x3a, 0xa8, 0x09, 0xbb, 0xdd, 0x89, 0xf4 } \
  }
#define DATA_BLOCK1_SIZE 248U
#define DATA_BLOCK2_SIZE 2U
#define DATA_BLOCK3_SIZE 10U

//
// The console: two 16550s at the legacy bases, written byte for byte alike.
//
#define SERIAL_PORT_A_BASE 0x3F8U
#define SERIAL_PORT_B_BASE 0x2F8U

//
// The print-level mask kept in four bytes of the standard CMOS bank, least significant
// byte first.
//
#define CMOS_PRINT_LEVEL_MASK_OFFSET 0x7AU
#define CMOS_PRINT_LEVEL_MASK_SIZE 4U

//
// The PCI Express configuration window (ECAM): 256 buses of 1 MiB.
//
#define PCI_EXPRESS_BASE_ADDRESS 0x80000000ULL
#define PCI_EXPRESS_WINDOW_SIZE 0x10000000ULL

//
// The log device's memory window (its BAR 0, forwarded by both bridges above it) and the
// log area at a fixed offset in it: presence word, write index, then the data area.
//
#define LOG_WINDOW_BASE 0x91000000U
#define LOG_WINDOW_SIZE 0x01000000U
#define LOG_AREA_OFFSET 0xC00000U
#define LOG_PRESENCE_WORD_OFFSET 0x0U  // all ones: no area answers here
#define LOG_WRITE_INDEX_OFFSET 0x4U    // next free data-area offset
#define LOG_DATA_OFFSET 0x8U
#define LOG_DATA_AREA_SIZE 0x3FFFF0U
#define LOG_AREA_SIZE (LOG_DATA_OFFSET + LOG_DATA_AREA_SIZE)
#define LOG_AREA_ABSENT 0xFFFFFFFFU
// Every stored byte is XORed with this unless a build sets another mask; the log reader
// undoes it with the same value.
#define LOG_DEFAULT_SCRAMBLE_MASK 0x5AU
