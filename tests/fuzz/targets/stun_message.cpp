// Feeds the STUN parser a datagram; what it accepts must survive being encoded and parsed again.
// Sources: engine/peer/nat/stun_message.cpp
#include "engine/peer/nat/stun_message.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto message = StunParseMessage({data, size});
  if (!message) return 0;
  const Bytes encoded = StunEncodeMessage(*message);
  if (StunEncodeMessage(StunParseMessage(encoded).value()) != encoded) std::abort();
  return 0;
}
