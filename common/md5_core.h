// MD5 (RFC 1321), shared by the digest classes of the base library and the engine.
#pragma once

#include <array>
#include <cstdint>

#include "common/bytes.h"

using Md5Digest = std::array<uint8_t, 16>;

class Md5Core {
 public:
  using State = std::array<uint32_t, 4>;
  static constexpr State kInitialState{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};

  static Md5Digest Of(ByteSpan data);

  Md5Core() = default;
  explicit Md5Core(const State& state) : state_(state) {}

  void Update(ByteSpan data);
  // The digest of everything added so far. More may be added afterwards.
  Md5Digest Digest() const;
  // Pads in place, which leaves the digest in the state words. The padding counts as input; the length field does not.
  Md5Digest Finish();
  const State& StateWords() const { return state_; }
  // Mixes 64 bytes into the state. Update does this for every full block.
  void Transform(const uint8_t* block);

 private:
  State state_ = kInitialState;
  std::array<uint8_t, 64> pending_{};
  uint64_t length_ = 0;
};
