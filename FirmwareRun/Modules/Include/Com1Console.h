// Text on COM1 for the firmware test modules, 32-bit PEI and 64-bit SMM alike. Earlier
// firmware has set the UART up, so a byte only waits for the transmit holding register.
#pragma once

#include <stdint.h>

namespace com1 {

inline constexpr uint16_t DATA_PORT = 0x3F8;
inline constexpr uint16_t LINE_STATUS_PORT = 0x3FD;
inline constexpr uint8_t LINE_STATUS_THR_EMPTY = 0x20;

inline uint8_t PortRead8 (uint16_t Port)
{
  uint8_t Value;
  __asm__ __volatile__("inb %1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}

inline void PortWrite8 (uint16_t Port, uint8_t Value)
{
  __asm__ __volatile__("outb %0, %1" : : "a"(Value), "Nd"(Port));
}

inline void Byte (char Value)
{
  while ((PortRead8 (LINE_STATUS_PORT) & LINE_STATUS_THR_EMPTY) == 0) {
  }
  PortWrite8 (DATA_PORT, (uint8_t)Value);
}

// A line feed goes out as a carriage return and a line feed.
inline void Text (const char *Value)
{
  for (; *Value != '\0'; Value++) {
    if (*Value == '\n') {
      Byte ('\r');
    }
    Byte (*Value);
  }
}

inline void Hex (uint64_t Value, unsigned Digits)
{
  for (unsigned Index = Digits; Index > 0; Index--) {
    Byte ("0123456789ABCDEF"[(Value >> (4 * (Index - 1))) & 0xF]);
  }
}

inline void Decimal (uint32_t Value)
{
  char Digits[11];
  unsigned Count = 0;
  do {
    Digits[Count++] = (char)('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  while (Count > 0) {
    Byte (Digits[--Count]);
  }
}

inline uint32_t ReadLe (const uint8_t *Bytes, unsigned Size)
{
  uint32_t Value = 0;
  for (unsigned Index = Size; Index > 0; Index--) {
    Value = (Value << 8) | Bytes[Index - 1];
  }
  return Value;
}

// Registry form of a GUID given in its memory form.
inline void Guid (const uint8_t *Bytes)
{
  Hex (ReadLe (Bytes, 4), 8);
  Byte ('-');
  Hex (ReadLe (Bytes + 4, 2), 4);
  Byte ('-');
  Hex (ReadLe (Bytes + 6, 2), 4);
  Byte ('-');
  for (unsigned Index = 8; Index < 16; Index++) {
    Hex (Bytes[Index], 2);
    if (Index == 9) {
      Byte ('-');
    }
  }
}

}  // namespace com1
