// What the module's C++ sources need of an EDK II build: MdePkg's and MdeModulePkg's
// library-class headers are C headers without linkage blocks, and the module defines or
// calls their functions from C++. Every INF of this package force-includes this file
// (after AutoGen.h, which has its own block), so each of those headers is first read
// here with C linkage; the sources' own includes then find it already read. Our own
// build does not use this file: its headers carry their linkage themselves.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// A library instance's AutoGen.h brings only Base.h; the class headers below use the
// UEFI and PI types too.
#include <PiDxe.h>
#include <PiSmm.h>

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/IoLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/PciExpressLib.h>
#include <Library/PciLib.h>
#include <Library/PlatformHookLib.h>
#include <Library/PrintLib.h>
#include <Library/SerialPortLib.h>
#include <Library/SmmServicesTableLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiDriverEntryPoint.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#ifdef __cplusplus
}

// MdePkg's NULL is C++'s __null under a C++ compiler. An assertion's report carries the
// condition's text as the preprocessor spells it, so NULL is the C spelling here too
// ("GuidHob != ((void *) 0)", as every MdePkg library reports its own). The module
// assigns and returns nullptr; NULL appears only in comparisons, where both compile.
#undef NULL
// clang-format off
#define NULL ((void *) 0)
// clang-format on
#endif
