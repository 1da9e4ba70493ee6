// The client's messages of NTLM, as [MS-NLMP] describes them. All texts are in the ANSI code page.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "engine/http/proxy/auth_challenge.h"

using NtlmHash = std::array<uint8_t, 16>;
using NtlmNonce = std::array<uint8_t, 8>;

struct NtlmIdentity {
  std::string_view host;  // sent as the workstation
  std::string_view domain;
  std::string_view user;
  std::string_view password;
};

struct NtlmResponses {
  Bytes lm;
  Bytes nt;
};

enum class NtlmForm { Base64, Raw };
enum class NtlmVersion { V1, V2 };

// Each gives nothing when the message would not stay below `size_limit`.
std::optional<std::string> BuildNtlmType1(std::string_view host, std::string_view domain,
                                          size_t size_limit = kAuthTokenLimit, NtlmForm form = NtlmForm::Base64);
std::optional<std::string> BuildNtlmType3(std::string_view type2_base64, const NtlmIdentity& identity,
                                          size_t size_limit = kAuthTokenLimit, NtlmForm form = NtlmForm::Base64,
                                          NtlmVersion version = NtlmVersion::V1);

NtlmHash LmHash(std::string_view password);
NtlmHash NtHash(std::string_view password);
// Spreads 56 bits over eight bytes of odd parity.
std::array<uint8_t, 8> NtlmDesKey(const std::array<uint8_t, 7>& bits);
// The 24-byte response of version 1.
Bytes NtlmDesResponse(const NtlmHash& hash, const NtlmChallenge& challenge);

NtlmHash HmacMd5(ByteSpan key, ByteSpan data);
NtlmNonce MakeClientNonce();
NtlmResponses NtlmV2Response(const NtlmIdentity& identity, const NtlmChallenge& challenge, const NtlmNonce& nonce);
