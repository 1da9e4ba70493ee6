// The tokens that a proxy sends in Proxy-Authenticate.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/bytes.h"

inline constexpr std::string_view kProxyAuthenticate = "Proxy-Authenticate";
inline constexpr std::string_view kBasicScheme = "Basic";
inline constexpr std::string_view kNtlmScheme = "NTLM";
inline constexpr std::string_view kNegotiateScheme = "Negotiate";

// Every authentication token stays below this size, both raw and as base64.
inline constexpr size_t kAuthTokenLimit = 2048;

using NtlmChallenge = std::array<uint8_t, 8>;

// What follows the scheme's name in a value such as "NTLM TlRMTVNT..."; empty when the value is the name alone.
std::string_view ChallengeText(std::string_view value, std::string_view scheme);
// Nothing for text that is no base64 or too long.
std::optional<Bytes> DecodeChallenge(std::string_view base64);
// The server challenge in an NTLM message of type 2.
std::optional<NtlmChallenge> ParseNtlmType2(std::string_view base64);
