#include "engine/core/util/sha1.h"

#include <bit>
#include <cstring>

namespace {

constexpr size_t kBlockSize = 64;
constexpr size_t kLengthPosition = 56;

// Every downloaded byte passes through here. Unrolled, the round's function and the word indices are constants.
void Sha1Block(Sha1Context& context, const uint8_t* block) {
  static_assert(std::endian::native == std::endian::little);
  uint32_t words[16];
  std::memcpy(words, block, sizeof(words));
  auto [a, b, c, d, e] = context.hash;
#pragma GCC unroll 80
  for (int i = 0; i < 80; ++i) {
    uint32_t& word = words[i % 16];
    if (i < 16) {
      word = __builtin_bswap32(word);
    } else {
      word = std::rotl(words[(i - 3) % 16] ^ words[(i - 8) % 16] ^ words[(i - 14) % 16] ^ word, 1);
    }
    uint32_t sum = std::rotl(a, 5) + e + word;
    if (i < 20) {
      sum += (d ^ (b & (c ^ d))) + 0x5A827999;
    } else if (i < 40) {
      sum += (b ^ c ^ d) + 0x6ED9EBA1;
    } else if (i < 60) {
      sum += (b & c) + (d & (b ^ c)) + 0x8F1BBCDC;
    } else {
      sum += (b ^ c ^ d) + 0xCA62C1D6;
    }
    e = d;
    d = c;
    c = std::rotl(b, 30);
    b = a;
    a = sum;
  }
  context.hash[0] += a;
  context.hash[1] += b;
  context.hash[2] += c;
  context.hash[3] += d;
  context.hash[4] += e;
}

void Absorb(Sha1Context& context, ByteSpan data) {
  while (!data.empty()) {
    const size_t count = std::min(data.size(), kBlockSize - context.block_index);
    if (count == kBlockSize) {
      Sha1Block(context, data.data());
    } else {
      std::memcpy(&context.block[context.block_index], data.data(), count);
      context.block_index = (context.block_index + count) % kBlockSize;
      if (context.block_index == 0) Sha1Block(context, context.block.data());
    }
    data = data.subspan(count);
  }
}

void Sha1Pad(Sha1Context& context) {
  const size_t zeros = (kBlockSize + kLengthPosition - 1 - context.block_index) % kBlockSize;
  Absorb(context, ByteWriter{}.U8(0x80).Zeros(zeros).U64Be(context.bit_length).View());
}

}  // namespace

Sha1Result Sha1Init(Sha1Context& context) {
  context = {.hash = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0}};
  return Sha1Result::Success;
}

Sha1Result Sha1Update(Sha1Context& context, const uint8_t* bytes, size_t length) {
  if (length == 0) return Sha1Result::Success;
  if (!bytes) return Sha1Result::BadInput;
  if (context.computed) context.corrupted = Sha1Result::StateError;
  if (length > (UINT64_MAX - context.bit_length) / 8) context.corrupted = Sha1Result::BadInput;
  if (context.corrupted != Sha1Result::Success) return context.corrupted;
  context.bit_length += uint64_t{length} * 8;
  Absorb(context, {bytes, length});
  return Sha1Result::Success;
}

Sha1Result Sha1Final(Sha1Context& context, Sha1Digest& digest) {
  if (context.corrupted != Sha1Result::Success) return context.corrupted;
  if (!context.computed) {
    Sha1Pad(context);
    context.block = {};
    context.bit_length = 0;
    context.computed = true;
  }
  for (size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<uint8_t>(context.hash[i / 4] >> (24 - i % 4 * 8));
  return Sha1Result::Success;
}

Sha1Digest CSha1::Of(ByteSpan data) {
  CSha1 sha1;
  sha1.Update(data);
  Sha1Digest digest{};
  sha1.Final(digest);
  return digest;
}

Sha1Result CSha1::InitWithData(ByteSpan data) {
  Reset();
  return Update(data);
}

std::string CSha1::FinalBytes() {
  Sha1Digest digest{};
  Final(digest);
  return std::string{AsText(digest)};
}
