// Feeds one datagram to the uTP packet parser.
// Sources: engine/peer/utp/utp_packet.cpp engine/core/util/crc32.cpp
#include <cstdlib>

#include "engine/peer/utp/utp_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<UtpPacket> packet = ParseUtpPacket({data, size});
  if (!packet || packet->fault != UtpPacketFault::None) return 0;

  UtpHeader header = packet->header;
  // The builder is given no extension but the selective ack, so the header must name that one or
  // none, whatever the parsed packet named first.
  header.first_extension = packet->selective_ack ? UtpExtension::SelectiveAck : UtpExtension::None;
  const Bytes rebuilt = BuildUtpPacket(header, packet->selective_ack.value_or(ByteSpan{}), packet->payload);
  const std::optional<UtpPacket> again = ParseUtpPacket(rebuilt);
  // Only the payload must come back equal; the packet's other bytes may differ after the change to
  // the header.
  if (!again || again->fault != UtpPacketFault::None || ToBytes(again->payload) != ToBytes(packet->payload)) abort();
  return 0;
}
