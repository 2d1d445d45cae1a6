# The module's sources, listed once; the image and every host variant compile these.
set(ORVALISK_ROOT ${CMAKE_SOURCE_DIR})

set(ORVALISK_INCLUDE_DIRS
  ${ORVALISK_ROOT}/Include
  ${ORVALISK_ROOT}/Universal/Smm/Orvalisk)

# The module's own libraries; the debug library is listed apart so host tests can swap it.
file(GLOB ORVALISK_LIBRARY_SOURCES CONFIGURE_DEPENDS
  ${ORVALISK_ROOT}/Library/PlatformHookLib/*.cpp
  ${ORVALISK_ROOT}/Library/SerialPortLib/*.cpp
  ${ORVALISK_ROOT}/Library/MemoryLogLib/*.cpp)
file(GLOB ORVALISK_DEBUGLIB_SOURCES CONFIGURE_DEPENDS
  ${ORVALISK_ROOT}/Library/BaseDebugLibSerialPort/*.cpp)

file(GLOB ORVALISK_PRINTLIB_SOURCES CONFIGURE_DEPENDS ${ORVALISK_ROOT}/Sdk/BasePrintLib/*.cpp)
set(ORVALISK_SDK_SOURCES
  ${ORVALISK_ROOT}/Sdk/BaseLib/String.cpp
  ${ORVALISK_ROOT}/Sdk/BaseLib/LongJump.cpp
  ${ORVALISK_ROOT}/Sdk/BaseMemoryLib/MemLib.cpp
  ${ORVALISK_ROOT}/Sdk/BasePciExpressLib/PciExpressLib.cpp
  ${ORVALISK_ROOT}/Sdk/BasePciLibPciExpress/PciLib.cpp
  ${ORVALISK_ROOT}/Sdk/DxeHobLib/HobLib.cpp
  ${ORVALISK_ROOT}/Sdk/SmmMemoryAllocationLib/SmmMemoryAllocationLib.cpp
  ${ORVALISK_ROOT}/Sdk/UefiBootServicesTableLib/UefiBootServicesTableLib.cpp
  ${ORVALISK_ROOT}/Sdk/SmmServicesTableLib/SmmServicesTableLib.cpp
  ${ORVALISK_ROOT}/Sdk/UefiRuntimeServicesTableLib/UefiRuntimeServicesTableLib.cpp
  ${ORVALISK_ROOT}/Sdk/UefiLib/UefiLib.cpp
  ${ORVALISK_ROOT}/Sdk/UefiDriverEntryPoint/DriverEntryPoint.cpp
  ${ORVALISK_PRINTLIB_SOURCES})

# The lowest layer: one backend for the processor, one for the host build.
set(ORVALISK_SDK_IMAGE_SOURCES
  ${ORVALISK_ROOT}/Sdk/BaseLib/X64/SetJump.S
  ${ORVALISK_ROOT}/Sdk/BaseLib/X64/Cpu.cpp
  ${ORVALISK_ROOT}/Sdk/BaseIoLibIntrinsic/IoLibX64.cpp
  ${ORVALISK_ROOT}/Sdk/BaseMemoryLib/X64/RepStr.cpp)
set(ORVALISK_SDK_HOST_SOURCES
  ${ORVALISK_ROOT}/Sdk/BaseLib/Host/SetJump.S
  ${ORVALISK_ROOT}/Sdk/BaseLib/Host/Cpu.cpp
  ${ORVALISK_ROOT}/Sdk/BaseIoLibIntrinsic/IoLibHost.cpp
  ${ORVALISK_ROOT}/Sdk/BaseMemoryLib/Host/MemHost.cpp
  ${ORVALISK_ROOT}/Sdk/Host/HostBackend.cpp)

set(ORVALISK_AUTOGEN_SOURCE ${ORVALISK_ROOT}/Universal/Smm/Orvalisk/AutoGen.cpp)
set(ORVALISK_ENTRY_SOURCE ${ORVALISK_ROOT}/Universal/Smm/Orvalisk/Orvalisk.cpp)
