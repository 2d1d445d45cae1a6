// Dependency expressions: the infix text a module description uses
// ("gEfiSmmBase2ProtocolGuid AND gEfiSmmAccess2ProtocolGuid") compiled to the postfix
// opcode stream a dispatcher evaluates (PUSH, PUSH, AND, END), and decoded back for listings.
//
// Grammar: expr := term {OR term}; term := factor {AND factor}; factor := NOT factor |
// "(" expr ")" | TRUE | FALSE | GUID-or-name. The whole expression may instead be
// BEFORE GUID or AFTER GUID, and may start with SOR (schedule on request).
#pragma once

#include <string>
#include <string_view>

#include "fw/Bytes.h"

namespace fw {

Bytes compileDepex(std::string_view text);
// The opcode stream as text ("PUSH gEfiSmmBase2ProtocolGuid PUSH ... AND END"); throws
// on a stream that runs past its end or has an unknown opcode.
std::string decodeDepex(ByteView expression);

}  // namespace fw
