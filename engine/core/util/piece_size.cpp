#include "engine/core/util/piece_size.h"

#include <bit>
#include <cmath>

uint32_t GetPieceSize(uint32_t file_size) {
  constexpr uint32_t kSmallFile = 0x200000;
  if (file_size <= kSmallFile) return kSliceSize;
  const auto kibibytes = static_cast<uint32_t>(std::sqrt(file_size / 4096));
  return std::bit_floor(kibibytes) * 1024;
}
