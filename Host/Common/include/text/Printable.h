// Text from outside the program (a key, a value, a file name, what a UART carried) as the
// programs quote it: one line of printable ASCII. Line ends and tabs become \r \n \t, the
// backslash and the double quote are escaped, every other byte outside 0x20-0x7E is \xNN,
// so a message never breaks its line or sends a terminal a control sequence.
#pragma once

#include <string>
#include <string_view>

namespace text {

// "ASSERT [x]\r\n" -> "ASSERT [x]\\r\\n"; "\x1b[2J" -> "\\x1b[2J".
inline std::string printable(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size());
  for (const char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    switch (c) {
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          out += "\\x";
          out += kDigits[c >> 4];
          out += kDigits[c & 0xF];
        } else {
          out += byte;
        }
    }
  }
  return out;
}

}  // namespace text
