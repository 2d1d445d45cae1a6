// The recording debug library with a constructor that fails as SerialPortInitialize can:
// the start-up must report it and carry on.
#define BaseDebugLibSerialPortConstructor RecordingDebugLibConstructor
// NOLINTNEXTLINE(bugprone-suspicious-include): the whole recording library, one function renamed
#include "RecordingDebugLib.cpp"
#undef BaseDebugLibSerialPortConstructor

// NOLINTNEXTLINE(readability-identifier-naming): the library class's name
extern "C" RETURN_STATUS EFIAPI BaseDebugLibSerialPortConstructor(VOID) { return RETURN_DEVICE_ERROR; }
