#include "engine/http/proxy/auth_challenge.h"

#include <algorithm>

#include "common/text.h"
#include "engine/http/proxy/base64.h"

namespace {

constexpr size_t kServerChallengeOffset = 24;

}  // namespace

std::string_view ChallengeText(std::string_view value, std::string_view scheme) {
  return Trim(value.substr(std::min(scheme.size(), value.size())), " ");
}

std::optional<Bytes> DecodeChallenge(std::string_view base64) {
  if (!IsBase64(base64)) return std::nullopt;
  Bytes token = Base64Decode(base64);
  if (token.size() >= kAuthTokenLimit) return std::nullopt;
  return token;
}

std::optional<NtlmChallenge> ParseNtlmType2(std::string_view base64) {
  const std::optional<Bytes> message = DecodeChallenge(base64);
  if (!message) return std::nullopt;
  ByteReader in{*message};
  const NtlmChallenge challenge = in.Skip(kServerChallengeOffset).Array<8>();
  if (!in.Ok()) return std::nullopt;
  return challenge;
}
