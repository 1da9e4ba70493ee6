#include "engine/core/util/bit_field.h"

#include <bit>

uint32_t CBitField::Count() const {
  uint32_t count = 0;
  for (const uint8_t byte : bytes_) count += std::popcount(byte);
  return count;
}

bool CBitField::SetBit(uint32_t index, bool value) {
  if (index / 8 >= bytes_.size()) return false;
  uint8_t& byte = bytes_[index / 8];
  byte = value ? byte | Mask(index) : byte & ~Mask(index);
  return true;
}

bool CBitField::Grow(int count) {
  if (count < 1) return false;
  bytes_.resize(bytes_.size() + count);
  return true;
}

void CBitField::Shrink(int count) {
  if (count < 1) {
    Grow(-count);
  } else {
    bytes_.resize(std::max(Length() - count, 0));
  }
}

void CBitField::Or(const CBitField& other) {
  if (Empty()) bytes_ = other.bytes_;
  const size_t shared = std::min(bytes_.size(), other.bytes_.size());
  for (size_t i = 0; i < shared; ++i) bytes_[i] |= other.bytes_[i];
}
