// How a file is cut up. Every engine and the meta server must arrive at the same sizes.
#pragma once

#include <cstdint>

// The unit in which data is requested, counted and written. A piece is a whole number of slices.
inline constexpr uint32_t kSliceSize = 0x4000;

// 128 GiB. Tables with an entry for each slice of a longer file would not fit into the address space.
inline constexpr uint64_t kMaxFileLength = uint64_t{1} << 37;

// A power of two from 16 KiB to 512 KiB. Callers pass the low 32 bits of the file's size.
uint32_t GetPieceSize(uint32_t file_size);

// How many units it takes to cover `length` bytes.
constexpr uint64_t DivideRoundingUp(uint64_t length, uint64_t unit) { return length / unit + (length % unit != 0); }
