// The image's copy, fill and compare (rep movsb / rep stosb), run natively: overlapping
// copies in both directions must behave as memmove, the direction flag must be left
// clear, and the compare orders by the first differing byte as unsigned.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include "MemLibInternal.h"

extern "C" {
// The image's names for its memory routines.
// NOLINTBEGIN(readability-identifier-naming)
void* ImageMemcpy(void* destination, const void* source, size_t length);
void* ImageMemmove(void* destination, const void* source, size_t length);
void* ImageMemset(void* buffer, int value, size_t length);
int ImageMemcmp(const void* left, const void* right, size_t length);
// NOLINTEND(readability-identifier-naming)
}

namespace {

std::vector<uint8_t> counting(size_t length) {
  std::vector<uint8_t> bytes(length);
  std::iota(bytes.begin(), bytes.end(), uint8_t{1});
  return bytes;
}

bool directionFlagClear() {
  uint64_t flags = 0;
  __asm__ __volatile__("pushfq\n\tpopq %0" : "=r"(flags));
  return (flags & (1u << 10)) == 0;
}

struct OverlapCase {
  const char* name;
  size_t from, to, length;
};

TEST(X64String, OverlappingCopiesMoveLikeMemmove) {
  const OverlapCase cases[] = {
      {"DestinationAboveSourceByOne", 0, 1, 31},  // backward copy
      {"DestinationAboveSourceFar", 2, 20, 40},   // backward, partial overlap
      {"DestinationBelowSourceByOne", 1, 0, 31},  // forward copy
      {"DestinationBelowSourceFar", 20, 2, 40},
      {"SameBuffer", 5, 5, 20},
      {"Disjoint", 0, 40, 30},
      {"ZeroLength", 0, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> image = counting(80), expected = image;
    std::memmove(expected.data() + c.to, expected.data() + c.from, c.length);
    EXPECT_EQ(InternalMemCopyMem(image.data() + c.to, image.data() + c.from, c.length), image.data() + c.to);
    EXPECT_EQ(image, expected);
    EXPECT_TRUE(directionFlagClear());
    std::vector<uint8_t> viaMemmove = counting(80);
    ImageMemmove(viaMemmove.data() + c.to, viaMemmove.data() + c.from, c.length);
    EXPECT_EQ(viaMemmove, expected);
  }
}

TEST(X64String, FillWritesExactlyItsRange) {
  std::vector<uint8_t> buffer(64, 0x11);
  EXPECT_EQ(InternalMemSetMem(buffer.data() + 3, 50, 0xA5), buffer.data() + 3);
  for (size_t i = 0; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], i >= 3 && i < 53 ? 0xA5 : 0x11) << i;
  ImageMemset(buffer.data(), 0x1FF, 2);  // the value is taken as a byte
  EXPECT_EQ(buffer[0], 0xFF);
  EXPECT_EQ(buffer[2], 0x11);
  EXPECT_TRUE(directionFlagClear());
}

TEST(X64String, CompareOrdersByTheFirstDifferingByteUnsigned) {
  const uint8_t a[] = {1, 2, 0x80, 4}, b[] = {1, 2, 0x7F, 9};
  EXPECT_GT(ImageMemcmp(a, b, 4), 0);  // 0x80 is above 0x7F as unsigned
  EXPECT_LT(ImageMemcmp(b, a, 4), 0);
  EXPECT_EQ(ImageMemcmp(a, b, 2), 0);
  EXPECT_EQ(ImageMemcmp(a, b, 0), 0);
  std::vector<uint8_t> copy(4);
  ImageMemcpy(copy.data(), a, 4);
  EXPECT_EQ(ImageMemcmp(copy.data(), a, 4), 0);
}

}  // namespace
