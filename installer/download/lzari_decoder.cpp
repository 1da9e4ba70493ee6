#include "installer/download/lzari.h"
#include "installer/download/lzari_model.h"

namespace {

using namespace lzari;

class ArithmeticDecoder {
 public:
  explicit ArithmeticDecoder(ByteSpan code) : code_(code) {
    for (int i = 0; i < kPrecisionBits + 2; ++i) value_ = 2 * value_ + NextBit();
  }

  int Character() {
    const int symbol = Symbol(model_.Characters());
    const int character = model_.CharacterOf(symbol);
    model_.Update(symbol);
    return character;
  }

  int Distance() { return Symbol(model_.Positions()); }

 private:
  // Sound streams also ask for bits beyond their last one; those are zeros.
  uint32_t NextBit() {
    if (mask_ == 0) {
      byte_ = code_.U8();
      mask_ = 0x80;
    }
    return (byte_ & std::exchange(mask_, mask_ >> 1)) != 0;
  }

  int Symbol(Cumulative table) {
    const uint32_t point = ((value_ - interval_.low + 1) * table[0] - 1) / (interval_.high - interval_.low);
    const auto entry = std::partition_point(table.begin() + 1, table.end() - 1, [=](uint32_t c) { return c > point; });
    const int symbol = static_cast<int>(entry - table.begin());
    interval_.Narrow(table, symbol);
    for (;;) {
      uint32_t offset = 0;
      if (interval_.low >= kQ2) {
        offset = kQ2;
      } else if (interval_.low >= kQ1 && interval_.high <= kQ3) {
        offset = kQ1;
      } else if (interval_.high > kQ2) {
        return symbol;
      }
      interval_.Widen(offset);
      value_ = 2 * (value_ - offset) + NextBit();
    }
  }

  ByteReader code_;
  uint32_t byte_ = 0;
  uint32_t mask_ = 0;
  Model model_;
  Interval interval_;
  uint32_t value_ = 0;
};

}  // namespace

std::optional<Bytes> LzariCodec::Decode(ByteSpan stream, size_t max_size) {
  ByteReader in{stream};
  const uint32_t size = in.U32Le();
  if (!in.Ok() || size > max_size) return std::nullopt;

  Bytes text;
  text.reserve(size);
  std::array<uint8_t, kRingSize> ring{};
  std::fill_n(ring.begin(), kRingStart, ' ');
  int head = kRingStart;
  const auto emit = [&](uint8_t byte) {
    text.push_back(byte);
    ring[head] = byte;
    head = InRing(head + 1);
  };

  ArithmeticDecoder decoder{in.Rest()};
  while (text.size() < size) {
    const int character = decoder.Character();
    if (character <= UINT8_MAX) {
      emit(static_cast<uint8_t>(character));
      continue;
    }
    const int distance = decoder.Distance();
    for (int left = character - kLengthBase; left > 0 && text.size() < size; --left) {
      emit(ring[InRing(head - distance)]);
    }
  }
  return text;
}
