// Disguises the head of each message on a TCP peer connection. It hides the protocol from filters; it keeps no secret.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

class StreamScrambler {
 public:
  static constexpr size_t kHeadSize = 20;

  // Both work in place on the first kHeadSize bytes of one whole message. The first four bytes, which hold the
  // message's length, can be unscrambled without the rest.
  static void Scramble(std::span<uint8_t> message);
  static void Unscramble(std::span<uint8_t> message);
};
