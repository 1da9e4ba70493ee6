#include "engine/core/util/md5.h"

#include <bit>

#include "common/text.h"

std::string Md5::HexOf(ByteSpan data) { return HexLower(Md5Core::Of(data)); }

std::string Md5::Final() const { return HexLower(core_.Digest()); }

void Md5::Round1Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t s, uint32_t t) {
  a = b + Rotate(a + ((b & c) | (~b & d)) + x + t, s);
}

void Md5::Round2Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t s, uint32_t t) {
  a = b + Rotate(a + ((b & d) | (c & ~d)) + x + t, s);
}

void Md5::Round3Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t s, uint32_t t) {
  a = b + Rotate(a + (b ^ c ^ d) + x + t, s);
}

void Md5::Round4Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t s, uint32_t t) {
  a = b + Rotate(a + (c ^ (b | ~d)) + x + t, s);
}

uint32_t Md5::Rotate(uint32_t value, uint32_t s) { return std::rotl(value, static_cast<int>(s % 32)); }

void Md5::Decode(ByteSpan bytes, std::span<uint32_t> words) {
  ByteReader in{bytes};
  for (uint32_t& word : words) word = in.U32Le();
}

Bytes Md5::Encode(std::span<const uint32_t> words) {
  ByteWriter out;
  for (const uint32_t word : words) out.U32Le(word);
  return out.Take();
}
