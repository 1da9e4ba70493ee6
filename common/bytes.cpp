#include "common/bytes.h"

ByteWriter& ByteWriter::Append(ByteSpan bytes) {
  data_.insert(data_.end(), bytes.begin(), bytes.end());
  return *this;
}

ByteWriter& ByteWriter::Zeros(size_t count) {
  data_.resize(data_.size() + count);
  return *this;
}

ByteWriter& ByteWriter::Fixed(ByteSpan bytes, size_t width) {
  const size_t used = std::min(bytes.size(), width);
  return Append(bytes.first(used)).Zeros(width - used);
}

ByteWriter& ByteWriter::Little(uint64_t value, int width) {
  for (int i = 0; i < width; ++i) data_.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return *this;
}

ByteWriter& ByteWriter::Big(uint64_t value, int width) {
  for (int i = width; i-- > 0;) data_.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return *this;
}
