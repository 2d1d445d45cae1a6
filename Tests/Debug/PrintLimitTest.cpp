// The print library under a build whose longest ASCII string is 16 characters: output and
// the format both stop there; a format that runs past the limit
// without filling the output is reported.
#include <gtest/gtest.h>

#include <string>

#include "RecordingDebugLib.h"

#include <Library/PrintLib.h>

namespace {

std::string sPrint(const CHAR8* format, const CHAR8* argument) {
  CHAR8 buffer[64];
  UINTN count = AsciiSPrint(buffer, sizeof buffer, format, argument);
  return std::string(buffer, count);
}

TEST(PrintLibLimit, OutputStopsAtTheLimit) {
  testing_support::debugRecords().clear();
  EXPECT_EQ(sPrint("0123456789abcdefXYZ", nullptr), "0123456789abcdef");
  EXPECT_TRUE(testing_support::assertionTexts().empty());
}

TEST(PrintLibLimit, FormatLongerThanTheLimitIsReported) {
  testing_support::debugRecords().clear();
  CHAR8 buffer[64];
  // Nineteen format characters that print nothing: the output never fills, the format runs out.
  UINTN count = AsciiSPrint(buffer, sizeof buffer, "%a%a%a%a%a%a%a%a%aX", "", "", "", "", "", "", "", "", "");
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(testing_support::assertionTexts().size(), 1u);
  EXPECT_NE(testing_support::assertionTexts()[0].find("(Format - Start) <"), std::string::npos)
      << testing_support::assertionTexts()[0];
}

}  // namespace
