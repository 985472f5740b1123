// The register-block table: where each SoC unit's registers live and how much to map.
#pragma once

#include <wintypes.h>

#include "pxa_periph.h"

struct RegisterBlock {
    DWORD physLow;     // low 32 bits of the physical base
    DWORD physHigh;    // high 32 bits, 0 on this SoC
    DWORD defaultSize; // bytes mapped when the caller asks for size 0
};

extern const RegisterBlock g_registerBlocks[PXA_REGMAP_ROWS];
