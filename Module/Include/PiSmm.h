#pragma once

#include <Uefi.h>
#include <Pi/PiHob.h>
#include <Pi/PiSmmCis.h>
