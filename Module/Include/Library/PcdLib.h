// Build settings. Every setting is a compile-time constant defined once, in the
// module's AutoGen.h; a host test variant may override one with -D_PCD_VALUE_<Name>=...
#pragma once

#include <AutoGen.h>

#define FixedPcdGet8(TokenName) ((UINT8)_PCD_VALUE_##TokenName)
#define FixedPcdGet16(TokenName) ((UINT16)_PCD_VALUE_##TokenName)
#define FixedPcdGet32(TokenName) ((UINT32)_PCD_VALUE_##TokenName)
#define FixedPcdGet64(TokenName) ((UINT64)_PCD_VALUE_##TokenName)
#define FixedPcdGetBool(TokenName) ((BOOLEAN)_PCD_VALUE_##TokenName)
#define FixedPcdGetPtr(TokenName) (_PCD_VALUE_##TokenName)
#define FixedPcdGetSize(TokenName) (_PCD_SIZE_##TokenName)
#define PcdGet8(TokenName) FixedPcdGet8 (TokenName)
#define PcdGet16(TokenName) FixedPcdGet16 (TokenName)
#define PcdGet32(TokenName) FixedPcdGet32 (TokenName)
#define PcdGet64(TokenName) FixedPcdGet64 (TokenName)
#define PcdGetBool(TokenName) FixedPcdGetBool (TokenName)
#define PcdGetPtr(TokenName) FixedPcdGetPtr (TokenName)
