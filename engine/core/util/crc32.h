#pragma once

#include <cstdint>

#include "common/bytes.h"

// The CRC-32 of IEEE 802.3. To continue over further bytes, pass the result so far as `crc`.
uint32_t Crc32(ByteSpan data, uint32_t crc = 0);
