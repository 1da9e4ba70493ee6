#include "base/crypto/rsa.h"

#include <algorithm>

#include "base/crypto/big_num.h"
#include "base/crypto/kw_md5.h"

namespace {

constexpr uint8_t kSignatureType = 1;
constexpr uint8_t kEncryptionType = 2;
// Two leading bytes, eight of padding and the separator.
constexpr uint32_t kLeastOverhead = 11;

using Block = std::array<uint8_t, kRsaMaxModulusSize>;

uint32_t ModulusSize(const RsaPublicKeyRecord& key) { return (key.bits + 7u) / 8; }

bool FitsKey(size_t input_size, const RsaPublicKeyRecord& key) {
  const uint32_t size = ModulusSize(key);
  return size >= kLeastOverhead && size <= kRsaMaxModulusSize && input_size <= size;
}

RsaResult DeliverNumber(std::span<uint8_t> out, uint32_t& length, const BigNum& number, const RsaPublicKeyRecord& key) {
  const uint32_t size = ModulusSize(key);
  if (out.size() < size || !number.ToBytes(out.first(size))) return RsaResult::LengthError;
  length = size;
  return RsaResult::Ok;
}

RsaResult DeliverData(std::span<uint8_t> out, uint32_t& length, ByteSpan block, size_t separator) {
  const ByteSpan data = block.subspan(separator + 1);
  if (data.size() > out.size()) return RsaResult::LengthError;
  if (data.size() + kLeastOverhead > block.size()) return RsaResult::DataError;
  std::ranges::copy(data, out.begin());
  length = data.size();
  return RsaResult::Ok;
}

}  // namespace

RsaResult RsaPublicBlock(std::span<uint8_t> out, uint32_t& length, ByteSpan input, const RsaPublicKeyRecord& key) {
  if (!FitsKey(input.size(), key)) return RsaResult::LengthError;
  const BigNum value = BigNum::FromBytes(input);
  const BigNum modulus = BigNum::FromBytes(key.modulus);
  if (value >= modulus) return RsaResult::DataError;
  return DeliverNumber(out, length, ModPower(value, BigNum::FromBytes(key.exponent), modulus), key);
}

RsaResult RsaPrivateBlock(std::span<uint8_t> out, uint32_t& length, ByteSpan input, const RsaPrivateKeyRecord& key) {
  if (!FitsKey(input.size(), key.public_key)) return RsaResult::LengthError;
  const BigNum value = BigNum::FromBytes(input);
  const BigNum p = BigNum::FromBytes(key.p);
  const BigNum q = BigNum::FromBytes(key.q);
  if (value >= BigNum::FromBytes(key.public_key.modulus) || p.IsZero() || q.IsZero()) return RsaResult::DataError;

  const BigNum modulo_p = ModPower(value, BigNum::FromBytes(key.p_exponent), p);
  const BigNum modulo_q = ModPower(value, BigNum::FromBytes(key.q_exponent), q);
  const BigNum multiple = ModMultiply(ModSubtract(modulo_p, modulo_q, p), BigNum::FromBytes(key.coefficient), p);
  return DeliverNumber(out, length, multiple * q + modulo_q, key.public_key);
}

RsaResult RsaPublicDecrypt(std::span<uint8_t> out, uint32_t& length, ByteSpan block, const RsaPublicKeyRecord& key) {
  Block plain;
  uint32_t size = 0;
  if (const RsaResult result = RsaPublicBlock(plain, size, block, key); result != RsaResult::Ok) return result;
  if (plain[0] != 0 || plain[1] != kSignatureType) return RsaResult::DataError;

  size_t separator = 2;
  while (separator < size - 1 && plain[separator] == 0xFF) ++separator;
  if (plain[separator] != 0) return RsaResult::DataError;
  return DeliverData(out, length, {plain.data(), size}, separator);
}

RsaResult RsaPrivateEncrypt(std::span<uint8_t> out, uint32_t& length, ByteSpan data, const RsaPrivateKeyRecord& key) {
  if (!FitsKey(data.size() + kLeastOverhead, key.public_key)) return RsaResult::LengthError;
  const uint32_t size = ModulusSize(key.public_key);
  Block plain{0, kSignatureType};
  std::fill_n(plain.begin() + 2, size - data.size() - 3, 0xFF);
  std::ranges::copy(data, plain.begin() + (size - data.size()));
  return RsaPrivateBlock(out, length, {plain.data(), size}, key);
}

RsaResult RsaPrivateDecrypt(std::span<uint8_t> out, uint32_t& length, ByteSpan block, const RsaPrivateKeyRecord& key) {
  Block plain;
  uint32_t size = 0;
  if (const RsaResult result = RsaPrivateBlock(plain, size, block, key); result != RsaResult::Ok) return result;
  if (plain[0] != 0 || plain[1] != kEncryptionType) return RsaResult::DataError;

  size_t separator = 2;
  while (separator < size - 1 && plain[separator] != 0) ++separator;
  if (separator == size - 1 || separator + 1 < kLeastOverhead) return RsaResult::DataError;
  return DeliverData(out, length, {plain.data(), size}, separator);
}

bool KwRsaPublicDecrypt(std::span<uint8_t> out, uint32_t& length, ByteSpan block, const RsaPublicKeyRecord& key) {
  return RsaPublicDecrypt(out, length, block, key) == RsaResult::Ok;
}

bool KwRsaPrivateEncrypt(std::span<uint8_t> out, uint32_t& length, ByteSpan data, const RsaPrivateKeyRecord& key) {
  return RsaPrivateEncrypt(out, length, data, key) == RsaResult::Ok;
}

RsaVerdict RsaVerifyDigest(const Md5Digest& digest, ByteSpan signature, const RsaPublicKeyRecord& key) {
  Md5Digest signed_digest{};
  uint32_t length = 0;
  if (!KwRsaPublicDecrypt(signed_digest, length, signature, key)) return RsaVerdict::Undecodable;
  return length == digest.size() && signed_digest == digest ? RsaVerdict::Match : RsaVerdict::Mismatch;
}

bool KwVerifyBufferSignature(const KwSignatureDescriptor& descriptor) {
  if (descriptor.size != sizeof(descriptor) || !descriptor.data || descriptor.data_length == 0 || !descriptor.key ||
      !descriptor.signature || descriptor.signature_length < kRsaMaxModulusSize) {
    return false;
  }
  Md5Digest digest;
  CKwMD5::DigestBuffer(digest, {descriptor.data, descriptor.data_length});
  const ByteSpan signature{descriptor.signature, descriptor.signature_length};
  return RsaVerifyDigest(digest, signature, *descriptor.key) == RsaVerdict::Match;
}
