// The print library against the C library's snprintf, byte for byte, on every conversion
// the two mean the same by. Ours on the left, C's on the right:
//   %d %u %x %X    32-bit arguments in both
//   %ld %lu %lx %lX 64-bit: 'l' is 64 bits here, and so is C's long on this host
//   %a             %s: an ASCII string
//   %c             %c
// with the flags '-' '0' '+' ' ', widths and precisions as digits or '*' (non-negative),
// cut to buffers of every size down to one byte.
//
// Not shared, so not compared here (PrintLibTest pins our meaning): %s (UCS-2 here), %g
// (GUID here), %r (status name), %p (16 upper-case digits, no "0x"), 'L' (a 64-bit integer
// here, long double in C), the ',' flag, '#', 'h' and the other C size letters, negative
// '*' counts, the '0', '+' and ' ' flags and a precision on %a and %c (undefined in C), a
// null string, a line feed (written "\r\n" here), precision 0 on the value 0 (C prints no
// digit, this library prints "0"), and the return value (C counts what would have been
// written, this library what was stored).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <Library/PrintLib.h>

namespace {

constexpr size_t kBufferSize = 96;  // wider than every field below, so only the small sizes cut

// Everything between '%' and the conversion letter, and the '*' arguments it takes.
struct FieldForm {
  std::string text;
  std::vector<int> stars;
  bool zeroPrecision;  // a precision of 0: C then prints no digit for the value 0
};

// The sizes each case is cut to: the whole buffer and sizes that cut inside a field.
const size_t kSizes[] = {kBufferSize, 1, 2, 3, 8};

class PrintDifferential : public ::testing::Test {
 protected:
  // Formats with both libraries into buffers of `size` bytes and records any difference in
  // the stored text, its terminator or the count ours returns.
  template <typename... Args>
  void compare(size_t size, const std::string& format, Args... args) {
    char ours[kBufferSize];
    char theirs[kBufferSize];
    std::fill(std::begin(ours), std::end(ours), '\x7F');
    std::fill(std::begin(theirs), std::end(theirs), '\x7F');
    UINTN count = AsciiSPrint(ours, size, format.c_str(), args...);
    int wanted = std::snprintf(theirs, size, cFormat(format).c_str(), args...);
    ++compared_;
    size_t stored = std::min(static_cast<size_t>(wanted), size - 1);
    std::string got(ours, std::min<size_t>(count, kBufferSize - 1));
    std::string expected(theirs, stored);
    if (count == stored && got == expected && ours[count] == '\0') return;
    if (++failed_ <= 20)
      ADD_FAILURE() << "size " << size << ", \"" << format << "\": ours \"" << got << "\" (" << count
                    << "), snprintf \"" << expected << "\"";
  }

  // One field form with each value, at each size; the form's '*' arguments go ahead of the value.
  template <typename Value>
  void compareAll(const FieldForm& field, const char* conversion, const std::vector<Value>& values) {
    const std::string format = "[%" + field.text + conversion + "]";
    for (size_t size : kSizes) {
      for (Value value : values) {
        if (field.zeroPrecision && value == 0) continue;
        switch (field.stars.size()) {
          case 0:
            compare(size, format, value);
            break;
          case 1:
            compare(size, format, field.stars[0], value);
            break;
          default:
            compare(size, format, field.stars[0], field.stars[1], value);
            break;
        }
      }
    }
  }

  void TearDown() override {
    EXPECT_GT(compared_, 0u);
    EXPECT_EQ(failed_, 0u) << failed_ << " of " << compared_ << " cases differ";
  }

  // Ours names an ASCII string %a, C names it %s; nothing else differs in these formats.
  static std::string cFormat(std::string format) {
    for (size_t at = format.find('%'); at != std::string::npos; at = format.find('%', at + 1)) {
      at = format.find_first_not_of("-0+ 123456789.*l", at + 1);
      if (at != std::string::npos && format[at] == 'a') format[at] = 's';
    }
    return format;
  }

 private:
  size_t compared_ = 0;
  size_t failed_ = 0;
};

// Flag sets x widths x precisions, as digits and as '*'.
std::vector<FieldForm> fieldForms(const std::vector<std::string>& flagSets, bool withPrecision) {
  const std::vector<FieldForm> widths = {{"", {}, false},   {"1", {}, false},  {"7", {}, false},
                                         {"25", {}, false}, {"*", {0}, false}, {"*", {12}, false}};
  std::vector<FieldForm> precisions = {{"", {}, false}};
  if (withPrecision) {
    precisions.insert(precisions.end(), {{".", {}, true},
                                         {".0", {}, true},
                                         {".1", {}, false},
                                         {".6", {}, false},
                                         {".22", {}, false},
                                         {".*", {3}, false},
                                         {".*", {0}, true}});
  }
  std::vector<FieldForm> all;
  for (const auto& flags : flagSets) {
    for (const auto& width : widths) {
      for (const auto& precision : precisions) {
        FieldForm field{flags + width.text + precision.text, width.stars, precision.zeroPrecision};
        field.stars.insert(field.stars.end(), precision.stars.begin(), precision.stars.end());
        all.push_back(field);
      }
    }
  }
  return all;
}

// Every subset of the four flags, each written in a fixed order.
std::vector<std::string> allFlagSets() {
  const char flags[] = {'-', '0', '+', ' '};
  std::vector<std::string> sets;
  for (unsigned mask = 0; mask < 16; ++mask) {
    std::string set;
    for (unsigned bit = 0; bit < 4; ++bit)
      if (mask & (1u << bit)) set += flags[bit];
    sets.push_back(set);
  }
  return sets;
}

TEST_F(PrintDifferential, IntegersOfBothWidths) {
  const std::vector<int32_t> signed32 = {0, 1, -1, 7, -42, 123456, INT32_MAX, INT32_MIN};
  const std::vector<uint32_t> unsigned32 = {0, 1, 9, 0xA, 0xFF, 0xDEADBEEF, 0x80000000u, UINT32_MAX};
  const std::vector<int64_t> signed64 = {0, -1, 1234567890123LL, INT32_MIN - 1LL, INT64_MAX, INT64_MIN};
  const std::vector<uint64_t> unsigned64 = {0, 1, 0x100000000ULL, 0xFEDCBA9876543210ULL, UINT64_MAX};
  for (const auto& field : fieldForms(allFlagSets(), true)) {
    compareAll(field, "d", signed32);
    for (const char* conversion : {"u", "x", "X"}) compareAll(field, conversion, unsigned32);
    compareAll(field, "ld", signed64);
    for (const char* conversion : {"lu", "lx", "lX"}) compareAll(field, conversion, unsigned64);
  }
}

TEST_F(PrintDifferential, StringsAndCharacters) {
  const std::vector<const char*> strings = {"", "a", "Orvalisk", "Universal/Smm/Orvalisk/Orvalisk.cpp"};
  const std::vector<int> characters = {'A', ' ', '~'};
  for (const auto& field : fieldForms({"", "-"}, true)) compareAll(field, "a", strings);
  for (const auto& field : fieldForms({"", "-"}, false)) compareAll(field, "c", characters);
}

// The module's own shapes: several conversions and plain text in one format.
TEST_F(PrintDifferential, MixedFormats) {
  for (size_t size : {size_t{kBufferSize}, size_t{1}, size_t{9}, size_t{20}, size_t{40}}) {
    compare(size, "ASSERT [%a] %a(%d): %a", "Orvalisk", "Universal/Smm/Orvalisk/Orvalisk.cpp", 123,
            "GuidHob != ((void *) 0)");
    compare(size, "bus %02x dev %x fn %d reg 0x%08X = %lx (%d)", 1u, 0x1Cu, 4, 0x80000000u, 0xFEDCBA9876543210ull, -42);
    compare(size, "%-12a|%12a|%.3a|%c%c", "left", "right", "cut", 'o', 'k');
  }
}

}  // namespace
