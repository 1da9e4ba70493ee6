#include "engine/http/proxy/ntlm.h"

#include <algorithm>
#include <numeric>

#include "common/encoding.h"
#include "common/text.h"
#include "common/win32.h"
#include "engine/http/proxy/base64.h"

#include <openssl/des.h>
#include <openssl/md4.h>
#include <openssl/md5.h>

namespace {

constexpr std::string_view kSignature{"NTLMSSP\0", 8};
constexpr uint32_t kNegotiateMessage = 1;
constexpr uint32_t kAuthenticateMessage = 3;
constexpr size_t kNegotiateHeaderSize = 32;
constexpr size_t kAuthenticateHeaderSize = 64;
constexpr size_t kV1ResponseSize = 24;

constexpr uint32_t kFlagUnicode = 0x0001;
constexpr uint32_t kFlagOem = 0x0002;
constexpr uint32_t kFlagNtlm = 0x0200;
constexpr uint32_t kFlagDomainSupplied = 0x1000;
constexpr uint32_t kFlagWorkstationSupplied = 0x2000;
constexpr uint32_t kFlagAlwaysSign = 0x8000;
constexpr uint32_t kAuthenticateFlags = kFlagUnicode | kFlagNtlm | kFlagAlwaysSign;
constexpr uint32_t kNegotiateFlags = kAuthenticateFlags | kFlagOem | kFlagDomainSupplied | kFlagWorkstationSupplied;

constexpr std::string_view kLmConstant = "KGS!@#$%";
constexpr size_t kDesKeyBytes = 7;

constexpr uint8_t kBlobSignature[] = {0x01, 0x01, 0x00, 0x00};
constexpr uint8_t kBlobTimestamp[] = {0x00, 0x90, 0xD3, 0x36, 0xB7, 0x34, 0xC3, 0x01};
constexpr size_t kBlobSize = 40;

// Encrypts one block under each seven bytes of `keys`.
Bytes EncryptUnderEach(ByteSpan keys, ByteSpan block) {
  ByteWriter out;
  for (ByteReader in{keys}; in.Remaining() > 0;) {
    DES_cblock key;
    std::ranges::copy(NtlmDesKey(in.Array<kDesKeyBytes>()), key);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&key, &schedule);

    // DES_ecb_encrypt would spare us the packing, but it brings megabytes of the library along.
    ByteReader plain{block};
    DES_LONG words[] = {plain.U32Le(), plain.U32Le()};
    DES_encrypt1(words, &schedule, DES_ENCRYPT);
    out.U32Le(words[0]).U32Le(words[1]);
  }
  return out.Take();
}

NtlmHash Md5Of(ByteSpan first, ByteSpan second = {}) {
  MD5_CTX context;
  MD5_Init(&context);
  MD5_Update(&context, first.data(), first.size());
  MD5_Update(&context, second.data(), second.size());
  NtlmHash digest;
  MD5_Final(digest.data(), &context);
  return digest;
}

Bytes Utf16(std::wstring_view text) {
  ByteWriter out;
  for (const wchar_t c : text) out.U16Le(c);
  return out.Take();
}

void WriteSecurityBuffer(ByteWriter& out, size_t length, size_t offset) {
  out.U16Le(static_cast<uint16_t>(length)).U16Le(static_cast<uint16_t>(length)).U32Le(offset);
}

std::optional<std::string> InForm(ByteSpan message, NtlmForm form, size_t size_limit) {
  std::string text = form == NtlmForm::Raw ? std::string{AsText(message)} : Base64Encode(message);
  if (text.size() >= std::min(size_limit, kAuthTokenLimit)) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> BuildNtlmType1(std::string_view host, std::string_view domain, size_t size_limit,
                                          NtlmForm form) {
  ByteWriter out;
  out.Append(kSignature).U32Le(kNegotiateMessage).U32Le(kNegotiateFlags);
  WriteSecurityBuffer(out, domain.size(), kNegotiateHeaderSize + host.size());
  WriteSecurityBuffer(out, host.size(), kNegotiateHeaderSize);
  return InForm(out.Append(host).Append(domain).View(), form, size_limit);
}

std::optional<std::string> BuildNtlmType3(std::string_view type2_base64, const NtlmIdentity& identity,
                                          size_t size_limit, NtlmForm form, NtlmVersion version) {
  const std::optional<NtlmChallenge> challenge = ParseNtlmType2(type2_base64);
  if (!challenge) return std::nullopt;
  const size_t texts = identity.host.size() + identity.domain.size() + identity.user.size() + identity.password.size();
  const size_t estimate = Base64EncodedLength(static_cast<int>(2 * texts + kV1ResponseSize));
  if (estimate >= std::min(size_limit, kAuthTokenLimit)) return std::nullopt;

  const NtlmResponses responses = version == NtlmVersion::V2
                                      ? NtlmV2Response(identity, *challenge, MakeClientNonce())
                                      : NtlmResponses{NtlmDesResponse(LmHash(identity.password), *challenge),
                                                      NtlmDesResponse(NtHash(identity.password), *challenge)};
  const Bytes domain = Utf16(FromAnsi(identity.domain));
  const Bytes user = Utf16(FromAnsi(identity.user));
  const Bytes host = Utf16(FromAnsi(identity.host));

  const size_t user_offset = kAuthenticateHeaderSize + domain.size();
  const size_t host_offset = user_offset + user.size();
  const size_t lm_offset = host_offset + host.size();
  const size_t nt_offset = lm_offset + responses.lm.size();
  ByteWriter out;
  out.Append(kSignature).U32Le(kAuthenticateMessage);
  WriteSecurityBuffer(out, responses.lm.size(), lm_offset);
  WriteSecurityBuffer(out, responses.nt.size(), nt_offset);
  WriteSecurityBuffer(out, domain.size(), kAuthenticateHeaderSize);
  WriteSecurityBuffer(out, user.size(), user_offset);
  WriteSecurityBuffer(out, host.size(), host_offset);
  WriteSecurityBuffer(out, 0, nt_offset + responses.nt.size());  // no session key
  out.U32Le(kAuthenticateFlags).Append(domain).Append(user).Append(host).Append(responses.lm).Append(responses.nt);
  return InForm(out.View(), form, size_limit);
}

NtlmHash LmHash(std::string_view password) {
  const Bytes keys = ByteWriter{}.Fixed(AsBytes(ToUpper(password)), 2 * kDesKeyBytes).Take();
  return ByteReader{EncryptUnderEach(keys, AsBytes(kLmConstant))}.Array<16>();
}

NtlmHash NtHash(std::string_view password) {
  ByteWriter widened;
  for (const uint8_t byte : AsBytes(password)) widened.U16Le(byte);
  MD4_CTX context;
  MD4_Init(&context);
  MD4_Update(&context, widened.View().data(), widened.Size());
  NtlmHash digest;
  MD4_Final(digest.data(), &context);
  return digest;
}

std::array<uint8_t, 8> NtlmDesKey(const std::array<uint8_t, 7>& bits) {
  DES_cblock key;
  for (size_t i = 0; i < sizeof key; ++i) {
    const unsigned before = i > 0 ? bits[i - 1] : 0;
    const unsigned here = i < bits.size() ? bits[i] : 0;
    key[i] = static_cast<uint8_t>(before << (8 - i) | here >> i);
  }
  DES_set_odd_parity(&key);
  return std::to_array(key);
}

Bytes NtlmDesResponse(const NtlmHash& hash, const NtlmChallenge& challenge) {
  return EncryptUnderEach(ByteWriter{}.Fixed(hash, 3 * kDesKeyBytes).View(), challenge);
}

NtlmHash HmacMd5(ByteSpan key, ByteSpan data) {
  const Bytes block = key.size() > MD5_CBLOCK ? ByteWriter{}.Fixed(Md5Of(key), MD5_CBLOCK).Take()
                                              : ByteWriter{}.Fixed(key, MD5_CBLOCK).Take();
  const auto masked = [&](uint8_t mask) {
    Bytes result = block;
    for (uint8_t& byte : result) byte ^= mask;
    return result;
  };
  return Md5Of(masked(0x5C), Md5Of(masked(0x36), data));
}

NtlmNonce MakeClientNonce() {
  NtlmNonce nonce;
  std::iota(nonce.begin(), nonce.end(), static_cast<uint8_t>(GetTickCount()));
  return nonce;
}

NtlmResponses NtlmV2Response(const NtlmIdentity& identity, const NtlmChallenge& challenge, const NtlmNonce& nonce) {
  const NtlmHash key =
      HmacMd5(NtHash(identity.password), Utf16(ToUpper(FromAnsi(identity.user)) + FromAnsi(identity.domain)));
  const auto prove = [&](ByteSpan client_data) {
    const NtlmHash proof = HmacMd5(key, ByteWriter{}.Append(challenge).Append(client_data).View());
    return ByteWriter{}.Append(proof).Append(client_data).Take();
  };

  ByteWriter blob;
  blob.Append(kBlobSignature).Zeros(4).Append(kBlobTimestamp).Append(nonce);
  blob.Zeros(kBlobSize - blob.Size());
  return {prove(nonce), prove(blob.View())};
}
