// Random numbers for ids, ports and choices; not for secrets. Any thread.
#pragma once

#include <cstdint>

// Two draws of 15 bits, so bits 15 and 31 are always 0.
int32_t Random32();
// 16384 to 32767.
int32_t RandomPort();
// An index below `count`; 0 when that is 0.
uint32_t PickPolicy(uint32_t count);
