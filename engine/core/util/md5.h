// The engine's MD5 (RFC 1321): digests as text, and the four steps that the peer id and the torrent checksum borrow.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/md5_core.h"

class Md5 {
 public:
  static std::string HexOf(ByteSpan data);

  void Init() { core_ = {}; }
  void Update(ByteSpan data) { core_.Update(data); }
  // Mixes one block into the state without counting it towards the message's length.
  void Transform(std::span<const uint8_t, 64> block) { core_.Transform(block.data()); }
  // 32 lower-case hexadecimal digits. The state is not reset.
  std::string Final() const;

  // a = b + Rotate(a + f(b, c, d) + x + t, s), where f is F, G, H or I.
  static void Round1Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t s, uint32_t t);
  static void Round2Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t s, uint32_t t);
  static void Round3Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t s, uint32_t t);
  static void Round4Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t s, uint32_t t);
  // To the left, by s modulo 32.
  static uint32_t Rotate(uint32_t value, uint32_t s);

  // Between bytes and little-endian words.
  static void Decode(ByteSpan bytes, std::span<uint32_t> words);
  static Bytes Encode(std::span<const uint32_t> words);

 private:
  Md5Core core_;
};
