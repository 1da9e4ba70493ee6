// How a file of a given length divides into pieces, which carry a hash, and blocks, in which data is fetched and
// written. The disk and the peers call a block a slice.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/core/util/piece_size.h"

struct FileGeometry {
  // Everything is 0 while the length is not known.
  FileGeometry() = default;
  // `file_length` is 1 to kMaxFileLength.
  explicit FileGeometry(uint64_t file_length)
      : length(file_length),
        piece_size(GetPieceSize(static_cast<uint32_t>(file_length))),
        piece_count(static_cast<uint32_t>(DivideRoundingUp(file_length, piece_size))),
        blocks_per_piece(piece_size / kSliceSize),
        block_count(static_cast<uint32_t>(DivideRoundingUp(file_length, kSliceSize))) {}

  static uint64_t BlockOffset(uint32_t block) { return uint64_t{block} * kSliceSize; }
  static uint32_t BlockAt(uint64_t offset) { return static_cast<uint32_t>(offset / kSliceSize); }
  uint64_t PieceOffset(uint32_t piece) const { return uint64_t{piece} * piece_size; }
  uint32_t PieceOf(uint32_t block) const { return block / blocks_per_piece; }

  // The last block and the last piece may be short.
  uint32_t BlockLength(uint32_t block) const { return Clip(BlockOffset(block), kSliceSize); }
  uint32_t PieceLength(uint32_t piece) const { return Clip(PieceOffset(piece), piece_size); }
  uint32_t FirstBlock(uint32_t piece) const { return piece * blocks_per_piece; }
  uint32_t EndBlock(uint32_t piece) const { return std::min(FirstBlock(piece + 1), block_count); }

  int PieceBitfieldBytes() const { return static_cast<int>((piece_count + 7) / 8); }
  int BlockBitfieldBytes() const { return static_cast<int>((block_count + 7) / 8); }

  uint64_t length = 0;
  uint32_t piece_size = 0;
  uint32_t piece_count = 0;
  uint32_t blocks_per_piece = 0;
  uint32_t block_count = 0;

 private:
  uint32_t Clip(uint64_t offset, uint32_t size) const {
    return static_cast<uint32_t>(std::min<uint64_t>(size, length - offset));
  }
};
