#include "common/md5_core.h"

#include <bit>
#include <cstring>

namespace {

constexpr uint32_t kSines[64] = {
    0xD76AA478, 0xE8C7B756, 0x242070DB, 0xC1BDCEEE, 0xF57C0FAF, 0x4787C62A, 0xA8304613, 0xFD469501,
    0x698098D8, 0x8B44F7AF, 0xFFFF5BB1, 0x895CD7BE, 0x6B901122, 0xFD987193, 0xA679438E, 0x49B40821,
    0xF61E2562, 0xC040B340, 0x265E5A51, 0xE9B6C7AA, 0xD62F105D, 0x02441453, 0xD8A1E681, 0xE7D3FBC8,
    0x21E1CDE6, 0xC33707D6, 0xF4D50D87, 0x455A14ED, 0xA9E3E905, 0xFCEFA3F8, 0x676F02D9, 0x8D2A4C8A,
    0xFFFA3942, 0x8771F681, 0x6D9D6122, 0xFDE5380C, 0xA4BEEA44, 0x4BDECFA9, 0xF6BB4B60, 0xBEBFBC70,
    0x289B7EC6, 0xEAA127FA, 0xD4EF3085, 0x04881D05, 0xD9D4D039, 0xE6DB99E5, 0x1FA27CF8, 0xC4AC5665,
    0xF4292244, 0x432AFF97, 0xAB9423A7, 0xFC93A039, 0x655B59C3, 0x8F0CCC92, 0xFFEFF47D, 0x85845DD1,
    0x6FA87E4F, 0xFE2CE6E0, 0xA3014314, 0x4E0811A1, 0xF7537E82, 0xBD3AF235, 0x2AD7D2BB, 0xEB86D391};
constexpr int kShifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

}  // namespace

Md5Digest Md5Core::Of(ByteSpan data) {
  Md5Core md5;
  md5.Update(data);
  return md5.Digest();
}

void Md5Core::Update(ByteSpan data) {
  while (!data.empty()) {
    const size_t held = length_ % pending_.size();
    const size_t count = std::min(data.size(), pending_.size() - held);
    std::memcpy(&pending_[held], data.data(), count);
    if (held + count == pending_.size()) Transform(pending_.data());
    length_ += count;
    data = data.subspan(count);
  }
}

Md5Digest Md5Core::Digest() const { return Md5Core{*this}.Finish(); }

Md5Digest Md5Core::Finish() {
  static constexpr uint8_t kPadding[64] = {0x80};
  const uint64_t bit_count = length_ * 8;
  Update(ByteSpan{kPadding}.first(1 + (55 - length_) % 64));
  std::memcpy(&pending_[56], &bit_count, sizeof(bit_count));
  Transform(pending_.data());

  Md5Digest digest;
  std::memcpy(digest.data(), state_.data(), digest.size());
  return digest;
}

void Md5Core::Transform(const uint8_t* block) {
  static_assert(std::endian::native == std::endian::little);
  uint32_t words[16];
  std::memcpy(words, block, sizeof(words));
  auto [a, b, c, d] = state_;
#pragma GCC unroll 64
  for (int i = 0; i < 64; ++i) {
    const int round = i / 16;
    const uint32_t mixed[4] = {(b & c) | (~b & d), (d & b) | (~d & c), b ^ c ^ d, c ^ (b | ~d)};
    const int index[4] = {i, 5 * i + 1, 3 * i + 5, 7 * i};
    const uint32_t sum = a + mixed[round] + kSines[i] + words[index[round] % 16];
    a = std::exchange(d, std::exchange(c, b));
    b += std::rotl(sum, kShifts[round][i % 4]);
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}
