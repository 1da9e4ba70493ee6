// Feeds the NTLM code the value of a Proxy-Authenticate line.
// Sources: engine/http/proxy/auth_challenge.cpp engine/http/proxy/base64.cpp
#include <cstdlib>

#include "engine/http/proxy/auth_challenge.h"
#include "engine/http/proxy/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteSpan input{data, size};
  ParseNtlmType2(ChallengeText(AsText(input), kNtlmScheme));
  Base64Decode(AsText(input));
  if (Base64Decode(Base64Encode(input)) != ToBytes(input)) std::abort();
  return 0;
}
