#pragma once

#include <cstdint>

// What a peer connection runs over. The statistics count the bytes of None as UDP.
enum class TransportKind : int32_t { Tcp = 0, None = 1, Utp = 2 };
