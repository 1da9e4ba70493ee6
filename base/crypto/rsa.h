// RSA with keys of up to 1024 bits and PKCS #1 v1.5 padding. Nothing here allocates or records an error.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "common/bytes.h"
#include "common/md5_core.h"

inline constexpr uint32_t kRsaMaxModulusSize = 128;
inline constexpr uint32_t kRsaMaxPrimeSize = 64;

// In the key records the numbers are big-endian and right-aligned.
struct RsaPublicKeyRecord {
  uint16_t bits;
  std::array<uint8_t, kRsaMaxModulusSize> modulus;
  std::array<uint8_t, kRsaMaxModulusSize> exponent;
};
static_assert(sizeof(RsaPublicKeyRecord) == 258);

struct RsaPrivateKeyRecord {
  RsaPublicKeyRecord public_key;
  std::array<uint8_t, kRsaMaxModulusSize> private_exponent;
  std::array<uint8_t, kRsaMaxPrimeSize> p;
  std::array<uint8_t, kRsaMaxPrimeSize> q;
  std::array<uint8_t, kRsaMaxPrimeSize> p_exponent;   // d mod (p - 1)
  std::array<uint8_t, kRsaMaxPrimeSize> q_exponent;   // d mod (q - 1)
  std::array<uint8_t, kRsaMaxPrimeSize> coefficient;  // q^-1 mod p
};
static_assert(sizeof(RsaPrivateKeyRecord) == 706);

enum class RsaResult : uint32_t {
  Ok = 0,
  DataError = 0x401,    // Wrong padding, or an input that is not below the modulus.
  LengthError = 0x406,  // An input, an output or a key of the wrong length.
};

// Each of these writes to the start of `out` and, on success, tells how much in `length`.
RsaResult RsaPublicDecrypt(std::span<uint8_t> out, uint32_t& length, ByteSpan block, const RsaPublicKeyRecord& key);
RsaResult RsaPrivateEncrypt(std::span<uint8_t> out, uint32_t& length, ByteSpan data, const RsaPrivateKeyRecord& key);
RsaResult RsaPrivateDecrypt(std::span<uint8_t> out, uint32_t& length, ByteSpan block, const RsaPrivateKeyRecord& key);
// The bare operations, without padding.
RsaResult RsaPublicBlock(std::span<uint8_t> out, uint32_t& length, ByteSpan input, const RsaPublicKeyRecord& key);
RsaResult RsaPrivateBlock(std::span<uint8_t> out, uint32_t& length, ByteSpan input, const RsaPrivateKeyRecord& key);

bool KwRsaPublicDecrypt(std::span<uint8_t> out, uint32_t& length, ByteSpan block, const RsaPublicKeyRecord& key);
bool KwRsaPrivateEncrypt(std::span<uint8_t> out, uint32_t& length, ByteSpan data, const RsaPrivateKeyRecord& key);

enum class RsaVerdict { Match, Mismatch, Undecodable };

// Match only when the signature decodes to exactly the 16 bytes of the digest.
RsaVerdict RsaVerifyDigest(const Md5Digest& digest, ByteSpan signature, const RsaPublicKeyRecord& key);

// A buffer and its detached signature.
struct KwSignatureDescriptor {
  uint32_t size = sizeof(KwSignatureDescriptor);
  const uint8_t* data = nullptr;
  uint32_t data_length = 0;
  const RsaPublicKeyRecord* key = nullptr;
  const uint8_t* signature = nullptr;
  uint32_t signature_length = 0;
};
static_assert(sizeof(void*) != 4 || sizeof(KwSignatureDescriptor) == 24);

bool KwVerifyBufferSignature(const KwSignatureDescriptor& descriptor);
