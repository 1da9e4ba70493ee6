#include "engine/core/piece/block_table.h"

#include <algorithm>
#include <iterator>

BlockTable::BlockTable(uint32_t block_count) : owners_(block_count, kFree) {
  if (block_count > 0) missing_.emplace(0, block_count);
}

void BlockTable::SetOwner(uint32_t block, uint32_t owner) {
  const bool was_had = IsHad(block);
  owners_[block] = owner;
  if (was_had && owner != kHad) missing_.emplace(block, block + 1);
  if (!was_had && owner == kHad) RemoveMissing(block);
}

void BlockTable::Claim(uint32_t begin, uint32_t end, uint32_t owner) {
  for (uint32_t block = begin; block < end; ++block) {
    if (owners_[block] != kHad) owners_[block] = owner;
  }
}

std::optional<uint32_t> BlockTable::MissingBelow(uint32_t end) const {
  if (end > 0 && end <= owners_.size() && !IsHad(end - 1)) return end - 1;
  const auto above = missing_.lower_bound(end);
  if (above == missing_.begin()) return std::nullopt;
  return std::prev(above)->second - 1;
}

std::optional<uint32_t> BlockTable::MissingFrom(uint32_t begin) const {
  if (begin < owners_.size() && !IsHad(begin)) return begin;
  const auto above = missing_.upper_bound(begin);
  if (above == missing_.end()) return std::nullopt;
  return above->first;
}

void BlockTable::RemoveMissing(uint32_t block) {
  const auto stretch = std::prev(missing_.upper_bound(block));
  if (block + 1 < stretch->second) missing_.emplace(block + 1, stretch->second);
  if (stretch->first == block) {
    missing_.erase(stretch);
  } else {
    stretch->second = block;
  }
}
