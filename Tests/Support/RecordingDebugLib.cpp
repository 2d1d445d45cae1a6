#include "RecordingDebugLib.h"

#include <Library/DebugLib.h>

namespace testing_support {

// Records outlive a single test; the reference is mutable so that callers can empty the list
// between runs.
std::vector<DebugRecord>& debugRecords() {
  static std::vector<DebugRecord> records;
  return records;
}

std::vector<std::string> assertionTexts() {
  std::vector<std::string> out;
  for (const auto& record : debugRecords()) {
    if (record.isAssert) out.push_back(record.text);
  }
  return out;
}

}  // namespace testing_support

extern "C" {
// The debug library class's own names (Module/Include/Library/DebugLib.h).
// NOLINTBEGIN(readability-identifier-naming)

RETURN_STATUS EFIAPI BaseDebugLibSerialPortConstructor(VOID) { return RETURN_SUCCESS; }

// Messages are recorded by their format: the codes and statuses they carry are checked
// through the assertions that follow them.
VOID EFIAPI DebugPrint(IN UINTN ErrorLevel, IN CONST CHAR8* Format, ...) {
  // A null format is stored as empty text, since std::string cannot be built from null.
  testing_support::debugRecords().push_back({false, ErrorLevel, Format ? Format : "", "", 0});
}

VOID EFIAPI DebugVPrint(IN UINTN ErrorLevel, IN CONST CHAR8* Format, IN VA_LIST) {
  testing_support::debugRecords().push_back({false, ErrorLevel, Format ? Format : "", "", 0});
}

VOID EFIAPI DebugBPrint(IN UINTN ErrorLevel, IN CONST CHAR8* Format, IN BASE_LIST) {
  testing_support::debugRecords().push_back({false, ErrorLevel, Format ? Format : "", "", 0});
}

VOID EFIAPI DebugAssert(IN CONST CHAR8* FileName, IN UINTN LineNumber, IN CONST CHAR8* Description) {
  testing_support::debugRecords().push_back({true, 0, Description, FileName, LineNumber});
}

// Answering TRUE keeps the ASSERT macros calling DebugAssert.
BOOLEAN EFIAPI DebugAssertEnabled(VOID) { return TRUE; }
BOOLEAN EFIAPI DebugPrintEnabled(VOID) { return TRUE; }
BOOLEAN EFIAPI DebugPrintLevelEnabled(IN CONST UINTN) { return TRUE; }

// NOLINTEND(readability-identifier-naming)
}  // extern "C"
