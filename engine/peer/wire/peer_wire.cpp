#include "engine/peer/wire/peer_wire.h"

namespace {

constexpr std::string_view kProtocolName = "NuvP protocol";
constexpr size_t kProtocolFieldSize = 27;
constexpr size_t kInfoHashSize = 20;
constexpr size_t kVersionOffset = 4;
constexpr size_t kVersionDigits = 4;

ByteWriter StartMessage(PeerMsgId id, size_t payload_size) {
  ByteWriter out;
  out.U32Be(static_cast<uint32_t>(1 + payload_size)).U8(static_cast<uint8_t>(id));
  return out;
}

}  // namespace

std::optional<PeerHandshake> ParsePeerHandshake(ByteSpan bytes) {
  if (bytes.size() != kPeerHandshakeSize || bytes[0] != kPeerHandshakeMark) return std::nullopt;
  ByteReader in{bytes};
  in.Skip(1 + kProtocolFieldSize);
  return PeerHandshake{in.Array<20>(), in.Array<20>()};
}

PeerMsgId PeerMessageId(ByteSpan message) {
  return message.size() > kPeerLengthFieldSize ? PeerMsgId{message[kPeerLengthFieldSize]} : PEER_MSG_NONE;
}

std::optional<PeerMessage> ParsePeerMessage(ByteSpan message) {
  ByteReader in{message};
  const uint32_t length = in.U32Be();
  if (!in.Ok() || length != in.Remaining()) return std::nullopt;
  if (length == 0) return PeerMessage{};

  PeerMessage parsed{.id = PeerMsgId{in.U8()}};
  switch (parsed.id) {
    case PEER_MSG_CHOKE:
    case PEER_MSG_UNCHOKE:
    case PEER_MSG_INTERESTED:
      break;
    case PEER_MSG_HAVE:
      parsed.slice.index = in.U32Be();
      break;
    case PEER_MSG_REQUEST:
    case PEER_MSG_CANCEL:
      parsed.slice = {in.U32Be(), in.U32Be(), in.U32Be()};
      break;
    case PEER_MSG_PIECE:
      parsed.slice = {in.U32Be(), in.U32Be(), static_cast<uint32_t>(in.Remaining())};
      parsed.data = in.Rest();
      break;
    case PEER_MSG_META_REQ:
      parsed.data = in.Take(kInfoHashSize);
      break;
    default:
      parsed.data = in.Rest();
      break;
  }
  if (!in.Ok() || in.Remaining() != 0) return std::nullopt;
  return parsed;
}

Bytes BuildPeerHandshake(const PeerHandshake& handshake) {
  ByteWriter out;
  out.U8(kPeerHandshakeMark).Fixed(AsBytes(kProtocolName), kProtocolFieldSize);
  return out.Append(handshake.info_hash).Append(handshake.peer_id).Take();
}

Bytes BuildPeerMessage(PeerMsgId id, ByteSpan data) { return StartMessage(id, data.size()).Append(data).Take(); }

Bytes BuildPeerHave(uint32_t index) { return StartMessage(PEER_MSG_HAVE, 4).U32Be(index).Take(); }

Bytes BuildPeerSliceMessage(PeerMsgId id, const PeerRequest& slice) {
  return StartMessage(id, 12).U32Be(slice.index).U32Be(slice.begin).U32Be(slice.length).Take();
}

Bytes BuildPeerPiece(uint32_t index, uint32_t begin, ByteSpan data) {
  return StartMessage(PEER_MSG_PIECE, 8 + data.size()).U32Be(index).U32Be(begin).Append(data).Take();
}

int32_t PeerIdVersion(const std::array<uint8_t, 20>& peer_id) {
  int32_t version = 0;
  for (const uint8_t digit : ByteSpan{peer_id}.subspan(kVersionOffset, kVersionDigits)) {
    if (digit < '0' || digit > '9') return 0;
    version = version * 10 + (digit - '0');
  }
  return version;
}
