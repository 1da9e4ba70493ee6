#include "engine/peer/wire/stream_scrambler.h"

#include <algorithm>
#include <array>
#include <bit>

#include "common/bytes.h"

namespace {

// Every engine must use the same values. They must not turn the first byte of a handshake into itself, by which a
// receiver tells a scrambled handshake from a clear one.
constexpr std::array kRotations{7, 19, 3, 26, 13, 22, 9, 29};
constexpr uint32_t kMask = 0x6B3D91C5;
constexpr std::array<uint8_t, 3> kTailMasks{0xA7, 0x4E, 0xD2};

constexpr size_t kWordSize = sizeof(uint32_t);

std::span<uint8_t> Head(std::span<uint8_t> message) {
  return message.first(std::min(message.size(), StreamScrambler::kHeadSize));
}

int RotationAfter(uint32_t plain_word) { return kRotations[plain_word >> 24 & 7]; }

void StoreWord(std::span<uint8_t> place, uint32_t word) {
  for (size_t i = 0; i < kWordSize; ++i) place[i] = static_cast<uint8_t>(word >> 8 * i);
}

void FlipTail(std::span<uint8_t> tail) {
  for (size_t i = 0; i < tail.size(); ++i) tail[tail.size() - 1 - i] ^= kTailMasks[i];
}

}  // namespace

void StreamScrambler::Scramble(std::span<uint8_t> message) {
  std::span<uint8_t> rest = Head(message);
  for (uint32_t previous = 0; rest.size() >= kWordSize; rest = rest.subspan(kWordSize)) {
    const uint32_t plain = ByteReader{rest}.U32Le();
    StoreWord(rest, std::rotr(plain, RotationAfter(previous)) ^ kMask);
    previous = plain;
  }
  FlipTail(rest);
}

void StreamScrambler::Unscramble(std::span<uint8_t> message) {
  std::span<uint8_t> rest = Head(message);
  for (uint32_t previous = 0; rest.size() >= kWordSize; rest = rest.subspan(kWordSize)) {
    const uint32_t plain = std::rotl(ByteReader{rest}.U32Le() ^ kMask, RotationAfter(previous));
    StoreWord(rest, plain);
    previous = plain;
  }
  FlipTail(rest);
}
