// Feeds the tracker's parsers a datagram, and the tunnel's reader the same bytes as a stream that comes in two parts.
// Sources: engine/peer/tracker/tracker_protocol.cpp
#include <cstdlib>

#include "engine/peer/tracker/tracker_protocol.h"

namespace {

void Parse(ByteSpan datagram) {
  IsUtpDatagram(datagram);
  if (const auto header = ParseTrackerHeader(datagram)) HasAllFields(header->command, datagram);
  ParseLoginReply(datagram);
  ParseLoginState(datagram);
  ParseTrackerAck(datagram);
  if (ParsePeerListReply(datagram).has_value() != HasAllFields(TRACKER_CMD_GETPEER, datagram)) std::abort();
  if (const auto notify = ParseNotify(datagram)) {
    if (ParsePeerListReply(PeerListFromNotify(*notify)).value().entries.at(0).ip != notify->peer.ip) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteSpan input{data, size};
  Parse(input);

  TrackerStreamReader reader;
  for (const ByteSpan part : {input.first(size / 2), input.subspan(size / 2)}) {
    reader.Append(part);
    while (const auto datagram = reader.Next()) {
      if (!ParseTrackerHeader(*datagram)) std::abort();
      Parse(*datagram);
    }
  }
  return 0;
}
