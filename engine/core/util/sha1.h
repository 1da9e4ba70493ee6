// SHA-1 (RFC 3174), for piece hashes, file ids and the installer's package check. An object belongs to one thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/bytes.h"

using Sha1Digest = std::array<uint8_t, 20>;

enum class Sha1Result {
  Success = 0,
  // A null pointer with a length, or a message of 2^64 bits or more.
  BadInput = 1,
  // Input after the digest was taken.
  StateError = 3,
};

struct Sha1Context {
  std::array<uint32_t, 5> hash;
  uint64_t bit_length;
  size_t block_index;
  std::array<uint8_t, 64> block;
  bool computed;
  // Once it is an error, every call but Sha1Init answers with it.
  Sha1Result corrupted;
};

Sha1Result Sha1Init(Sha1Context& context);
Sha1Result Sha1Update(Sha1Context& context, const uint8_t* bytes, size_t length);
Sha1Result Sha1Final(Sha1Context& context, Sha1Digest& digest);

class CSha1 {
 public:
  static Sha1Digest Of(ByteSpan data);

  CSha1() { Reset(); }

  Sha1Result InitWithData(ByteSpan data);
  Sha1Result Reset() { return Sha1Init(context_); }
  Sha1Result Update(ByteSpan data) { return Sha1Update(context_, data.data(), data.size()); }
  // Further calls give the same digest.
  Sha1Result Final(Sha1Digest& digest) { return Sha1Final(context_, digest); }
  // The 20 raw bytes, not hexadecimal digits.
  std::string FinalBytes();

 private:
  Sha1Context context_;
};
