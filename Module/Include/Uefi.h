// Everything a UEFI/PI driver of this module needs to see of the platform's types.
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Uefi/UefiServices.h>
