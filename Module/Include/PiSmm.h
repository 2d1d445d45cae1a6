#pragma once

#include <Pi/PiHob.h>
#include <Pi/PiSmmCis.h>
#include <Uefi.h>
