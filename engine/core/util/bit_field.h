// One bit for each piece, laid out as peers exchange it: bit 0 is the most significant bit of byte 0. No lock.
#pragma once

#include <cstdint>

#include "common/bytes.h"

class CBitField {
 public:
  CBitField() = default;
  // `length` counts bytes, here and below.
  explicit CBitField(int length) { Grow(length); }
  explicit CBitField(ByteSpan data) { Assign(data); }

  void Assign(ByteSpan data) { bytes_ = ToBytes(data); }
  void Clear() { bytes_ = Bytes{}; }

  ByteSpan Data() const { return bytes_; }
  int Length() const { return static_cast<int>(bytes_.size()); }
  bool Empty() const { return bytes_.empty(); }

  // The number of set bits.
  uint32_t Count() const;
  bool IsSet(uint32_t index) const { return index / 8 < bytes_.size() && (bytes_[index / 8] & Mask(index)); }
  // False when the bit lies outside the field.
  bool SetBit(uint32_t index, bool value = true);
  bool ClearBit(uint32_t index) { return SetBit(index, false); }

  // Appends zero bytes; false when `count` is not positive.
  bool Grow(int count);
  // Drops bytes at the end; a negative count grows the field.
  void Shrink(int count);
  // Over the bytes that both fields have. An empty field becomes a copy of the other.
  void Or(const CBitField& other);

  bool operator==(const CBitField&) const = default;

 private:
  static uint8_t Mask(uint32_t index) { return 0x80 >> index % 8; }

  Bytes bytes_;
};
