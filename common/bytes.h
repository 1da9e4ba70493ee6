// Checked reading and writing of byte layouts. Every length that comes from outside goes through ByteReader.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

using Bytes = std::vector<uint8_t>;
using ByteSpan = std::span<const uint8_t>;

inline ByteSpan AsBytes(std::string_view text) { return {reinterpret_cast<const uint8_t*>(text.data()), text.size()}; }
inline std::string_view AsText(ByteSpan bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
inline Bytes ToBytes(ByteSpan bytes) { return {bytes.begin(), bytes.end()}; }

// Reading past the end gives zeros or an empty span and turns Ok() false for good, so a parser checks once at its end.
class ByteReader {
 public:
  explicit ByteReader(ByteSpan data) : data_(data) {}

  bool Ok() const { return ok_; }
  size_t Position() const { return position_; }
  size_t Remaining() const { return data_.size() - position_; }

  // Counts and positions are 64 bits wide, so that a sum of two 32-bit fields cannot wrap on its way in.
  ByteSpan Take(uint64_t count) {
    if (!ok_ || count > Remaining()) {
      ok_ = false;
      position_ = data_.size();
      return {};
    }
    const ByteSpan part = data_.subspan(position_, static_cast<size_t>(count));
    position_ += part.size();
    return part;
  }
  ByteSpan Rest() { return Take(Remaining()); }
  ByteReader& Skip(uint64_t count) {
    Take(count);
    return *this;
  }
  ByteReader& Seek(uint64_t position) {
    position_ = 0;
    return Skip(position);
  }

  template <size_t N>
  std::array<uint8_t, N> Array() {
    std::array<uint8_t, N> result{};
    std::ranges::copy(Take(N), result.begin());
    return result;
  }

  uint8_t U8() { return Little<uint8_t>(); }
  uint16_t U16Le() { return Little<uint16_t>(); }
  uint32_t U32Le() { return Little<uint32_t>(); }
  uint64_t U64Le() { return Little<uint64_t>(); }
  uint16_t U16Be() { return Big<uint16_t>(); }
  uint32_t U32Be() { return Big<uint32_t>(); }
  uint64_t U64Be() { return Big<uint64_t>(); }

 private:
  template <typename T>
  T Little() {
    const ByteSpan part = Take(sizeof(T));
    T value = 0;
    for (size_t i = part.size(); i-- > 0;) value = static_cast<T>(value << 8 | part[i]);
    return value;
  }
  template <typename T>
  T Big() {
    T value = 0;
    for (const uint8_t byte : Take(sizeof(T))) value = static_cast<T>(value << 8 | byte);
    return value;
  }

  ByteSpan data_;
  size_t position_ = 0;
  bool ok_ = true;
};

// Appends fields to a growing buffer.
class ByteWriter {
 public:
  ByteWriter& Append(ByteSpan bytes);
  ByteWriter& Append(std::string_view text) { return Append(AsBytes(text)); }
  ByteWriter& Zeros(size_t count);
  // Exactly `width` bytes: `bytes` cut off, or filled up with zeros.
  ByteWriter& Fixed(ByteSpan bytes, size_t width);

  ByteWriter& U8(uint8_t value) { return Little(value, 1); }
  ByteWriter& U16Le(uint16_t value) { return Little(value, 2); }
  ByteWriter& U32Le(uint32_t value) { return Little(value, 4); }
  ByteWriter& U64Le(uint64_t value) { return Little(value, 8); }
  ByteWriter& U16Be(uint16_t value) { return Big(value, 2); }
  ByteWriter& U32Be(uint32_t value) { return Big(value, 4); }
  ByteWriter& U64Be(uint64_t value) { return Big(value, 8); }

  size_t Size() const { return data_.size(); }
  ByteSpan View() const { return data_; }
  Bytes Take() { return std::exchange(data_, {}); }

 private:
  ByteWriter& Little(uint64_t value, int width);
  ByteWriter& Big(uint64_t value, int width);

  Bytes data_;
};
