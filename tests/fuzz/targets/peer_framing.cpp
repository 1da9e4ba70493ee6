// Feeds a peer's byte stream to the framer and its frames to the parsers; the first byte picks transport and read size.
// Sources: engine/peer/wire/peer_framer.cpp engine/peer/wire/peer_wire.cpp engine/peer/wire/stream_scrambler.cpp
#include <cstdlib>

#include "engine/peer/wire/peer_framer.h"
#include "engine/peer/wire/peer_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader in{{data, size}};
  const uint8_t options = in.U8();
  PeerFramer framer{options & 1 ? PeerProtocol::Tcp : PeerProtocol::Utp};
  const bool scrambled = (options & 2) != 0;
  const size_t read_size = 1 + (options >> 2) * 8;

  for (ByteSpan rest = in.Rest(); !rest.empty();) {
    const size_t taken = framer.Append(rest.first(std::min(read_size, rest.size())));
    if (taken == 0) abort();
    rest = rest.subspan(taken);
    for (auto frame = framer.Next(scrambled); frame.kind != PeerFramer::Kind::Incomplete;
         frame = framer.Next(scrambled)) {
      if (frame.kind == PeerFramer::Kind::Broken) return 0;
      if (frame.kind == PeerFramer::Kind::Handshake) {
        PeerIdVersion(ParsePeerHandshake(frame.bytes).value().peer_id);
      } else if (const auto message = ParsePeerMessage(frame.bytes);
                 message && message->id != PeerMessageId(frame.bytes)) {
        abort();
      }
    }
  }
  return 0;
}
