/*
 * Converts between raw datagrams and UtpPacket. A datagram is four zeros, a checksum and a body,
 * and the checksum covers the body alone. BuildBody and ParseUtpPacket must agree on the order and
 * width of the fields. Parsing fails in two ways: without a usable header it returns nothing,
 * while a later fault still returns the header, so that the datagram can be matched to its
 * connection.
 */
#include "engine/peer/utp/utp_packet.h"

#include "engine/core/util/crc32.h"

namespace {

constexpr uint8_t kVersion = 1;
// Four zero bytes and the four of the checksum itself.
constexpr size_t kChecksumStart = 8;

UtpPacket Refused(UtpPacket packet, UtpPacketFault fault, size_t value) {
  packet.fault = fault;
  packet.fault_value = static_cast<uint32_t>(value);
  return packet;
}

// Everything that the checksum covers.
Bytes BuildBody(const UtpHeader& header, ByteSpan extension, ByteSpan payload) {
  ByteWriter out;
  // The type fills the high half of the byte and the version the low half: a SYN is 0x41.
  out.U8(static_cast<uint8_t>(static_cast<uint8_t>(header.type) << 4 | kVersion));
  out.U8(static_cast<uint8_t>(header.first_extension)).U16Be(header.connection_id);
  out.U32Be(header.timestamp_us).U32Be(header.timestamp_difference_us).U32Be(header.window);
  out.U16Be(header.seq_nr).U16Be(header.ack_nr).U16Be(static_cast<uint16_t>(payload.size()));
  // Writes a single extension, with None as the type of the next one. Its length has one byte, so
  // the content must not exceed 255 bytes.
  if (header.first_extension != UtpExtension::None) {
    out.U8(static_cast<uint8_t>(UtpExtension::None)).U8(static_cast<uint8_t>(extension.size())).Append(extension);
  }
  return out.Append(payload).Take();
}

// The four zeros tell uTP from tracker messages on the shared port.
Bytes WithChecksum(uint32_t checksum, ByteSpan body) {
  return ByteWriter{}.U32Be(0).U32Be(checksum).Append(body).Take();
}

}  // namespace

std::optional<UtpPacket> ParseUtpPacket(ByteSpan datagram) {
  ByteReader in{datagram};
  UtpPacket packet{.size = datagram.size()};
  UtpHeader& header = packet.header;
  header.checksum = in.Skip(4).U32Be();
  const uint8_t type_and_version = in.U8();
  header.type = static_cast<UtpPacketType>(type_and_version >> 4);
  header.first_extension = UtpExtension{in.U8()};
  header.connection_id = in.U16Be();
  header.timestamp_us = in.U32Be();
  header.timestamp_difference_us = in.U32Be();
  header.window = in.U32Be();
  header.seq_nr = in.U16Be();
  header.ack_nr = in.U16Be();
  header.payload_length = in.U16Be();
  // One check covers all the reads above; until it passes, the fields may mean nothing.
  if (!in.Ok() || (type_and_version & 0x0F) != kVersion) return std::nullopt;

  if (header.payload_length > in.Remaining()) {
    return Refused(packet, UtpPacketFault::PayloadLength, header.payload_length);
  }
  if (header.checksum != 0) {
    // Computed over the raw bytes, before any extension is read.
    const uint32_t expected = UtpChecksum(datagram.subspan(kChecksumStart));
    if (header.checksum != expected) return Refused(packet, UtpPacketFault::Checksum, expected);
  }

  // An extension's type stands in the one before it, or in the header for the first. Each round
  // reads two bytes or more or fails, so the chain ends. Unknown types are stepped over by their
  // length.
  for (UtpExtension type = header.first_extension; type != UtpExtension::None;) {
    const UtpExtension next{in.U8()};
    const uint8_t length = in.U8();
    ByteReader content{in.Take(length)};
    if (!in.Ok()) return Refused(packet, UtpPacketFault::ExtensionCut, length);

    if (type == UtpExtension::SelectiveAck) {
      packet.selective_ack = content.Rest();
    } else if (type == UtpExtension::Features) {
      if (length != sizeof(UtpFeatures)) return Refused(packet, UtpPacketFault::FeaturesLength, length);
      packet.features = content.Array<sizeof(UtpFeatures)>();
    } else if (type == UtpExtension::Identity) {
      if (length != sizeof(UtpIdentity)) return Refused(packet, UtpPacketFault::IdentityLength, length);
      // Braces evaluate from left to right, so the info hash is read before the peer id.
      packet.identity = UtpIdentity{content.Array<20>(), content.Array<20>()};
    }
    type = next;
  }
  packet.payload = in.Rest();
  return packet;
}

Bytes BuildUtpPacket(const UtpHeader& header, ByteSpan extension, ByteSpan payload) {
  const Bytes body = BuildBody(header, extension, payload);
  return WithChecksum(UtpChecksum(body), body);
}

Bytes BuildUtpReset(uint16_t connection_id, uint16_t seq_nr, uint16_t ack_nr) {
  const UtpHeader header{
      .type = UtpPacketType::Rst, .connection_id = connection_id, .seq_nr = seq_nr, .ack_nr = ack_nr};
  return WithChecksum(0, BuildBody(header, {}, {}));
}

// Deployed peers start the register at 0xFFFFFFFE and leave out the final inversion.
uint32_t UtpChecksum(ByteSpan bytes) { return ~Crc32(bytes, ~0xFFFFFFFE); }

const char* UtpPacketTypeName(UtpPacketType type) {
  // The order follows the values of UtpPacketType. A received type has four bits and can reach 15,
  // hence the bounds check.
  constexpr std::array kNames{"data", "fin", "ack", "rst", "syn"};
  const auto index = static_cast<size_t>(type);
  return index < kNames.size() ? kNames[index] : "?";
}
