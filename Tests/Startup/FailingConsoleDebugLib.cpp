// The recording debug library with a constructor that fails as SerialPortInitialize can:
// the start-up must report it and carry on.
#define BaseDebugLibSerialPortConstructor RecordingDebugLibConstructor
#include "RecordingDebugLib.cpp"
#undef BaseDebugLibSerialPortConstructor

extern "C" RETURN_STATUS EFIAPI BaseDebugLibSerialPortConstructor(VOID) { return RETURN_DEVICE_ERROR; }
