// The handshake and the messages that peers exchange. Pure functions over bytes, for any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/bytes.h"

enum PeerMsgId : int32_t {
  PEER_MSG_NONE = -1,  // Also a keep-alive, which has no id.
  PEER_MSG_CHOKE = 0,
  PEER_MSG_UNCHOKE = 1,
  PEER_MSG_INTERESTED = 2,
  PEER_MSG_NOT_INTERESTED = 3,
  PEER_MSG_HAVE = 4,
  PEER_MSG_BITFIELD = 5,
  PEER_MSG_REQUEST = 6,
  PEER_MSG_PIECE = 7,
  PEER_MSG_CANCEL = 8,
  PEER_MSG_META_REQ = 9,
  PEER_MSG_META_RSP = 10,
  PEER_MSG_HANDSHAKE = 100,  // For bookkeeping only; no message carries it.
};

inline constexpr size_t kPeerHandshakeSize = 68;
inline constexpr uint8_t kPeerHandshakeMark = 19;
inline constexpr size_t kPeerLengthFieldSize = 4;

struct PeerHandshake {
  std::array<uint8_t, 20> info_hash{};
  std::array<uint8_t, 20> peer_id{};
};

// What a request or a cancel names.
struct PeerRequest {
  uint32_t index = 0;
  uint32_t begin = 0;
  uint32_t length = 0;

  bool operator==(const PeerRequest&) const = default;
};

struct PeerMessage {
  PeerMsgId id = PEER_MSG_NONE;
  // Of a request, a cancel or a piece; a have fills in only the index.
  PeerRequest slice;
  // The bits, the piece's data, the info hash or the torrent; it points into the message.
  ByteSpan data;
};

// Only the size and the first byte are checked; deployed peers do not look at the protocol's name either.
std::optional<PeerHandshake> ParsePeerHandshake(ByteSpan bytes);
// `message` is one whole message with its length field. Nothing when its length does not suit its id.
std::optional<PeerMessage> ParsePeerMessage(ByteSpan message);
PeerMsgId PeerMessageId(ByteSpan message);

Bytes BuildPeerHandshake(const PeerHandshake& handshake);
// For the messages whose payload is `data` alone, or nothing.
Bytes BuildPeerMessage(PeerMsgId id, ByteSpan data = {});
Bytes BuildPeerHave(uint32_t index);
// A request or a cancel.
Bytes BuildPeerSliceMessage(PeerMsgId id, const PeerRequest& slice);
Bytes BuildPeerPiece(uint32_t index, uint32_t begin, ByteSpan data);

// The four digits after the id's prefix; 0 unless all four are digits.
int32_t PeerIdVersion(const std::array<uint8_t, 20>& peer_id);
