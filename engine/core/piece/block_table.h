// The owner of each block of a file. The searches visit only missing blocks, however many lie had between them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

class BlockTable {
 public:
  // Any other owner is the id of the connection that was asked for the block.
  static constexpr uint32_t kFree = 0;
  static constexpr uint32_t kHad = 0xFFFFFFFF;

  BlockTable() = default;
  // All blocks are free.
  explicit BlockTable(uint32_t block_count);

  uint32_t Owner(uint32_t block) const { return owners_[block]; }
  // False for a block beyond the file.
  bool IsHad(uint32_t block) const { return block < owners_.size() && owners_[block] == kHad; }
  void SetOwner(uint32_t block, uint32_t owner);
  // Leaves the blocks that are had as they are.
  void Claim(uint32_t begin, uint32_t end, uint32_t owner);

  // The highest missing block below `end`, and the lowest one from `begin` on.
  std::optional<uint32_t> MissingBelow(uint32_t end) const;
  std::optional<uint32_t> MissingFrom(uint32_t begin) const;

 private:
  void RemoveMissing(uint32_t block);

  std::vector<uint32_t> owners_;
  // Stretches of blocks that are not had: first block to end block. Neighbours are not merged.
  std::map<uint32_t, uint32_t> missing_;
};
