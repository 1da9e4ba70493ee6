#include "engine/peer/wire/peer_framer.h"

#include <algorithm>

#include "engine/peer/wire/peer_wire.h"
#include "engine/peer/wire/stream_scrambler.h"

namespace {

constexpr size_t kFirstCapacity = 32 * 1024;

}  // namespace

std::span<uint8_t> PeerFramer::FreeSpace() {
  if (begin_ > 0) {
    const auto unframed = std::span{buffer_}.first(end_).subspan(begin_);
    std::ranges::copy(unframed, buffer_.begin());
    begin_ = 0;
    end_ = unframed.size();
  }
  if (end_ == buffer_.size()) buffer_.resize(std::clamp(buffer_.size() * 2, kFirstCapacity, kMaxMessageSize));
  return std::span{buffer_}.subspan(end_);
}

size_t PeerFramer::Append(ByteSpan bytes) {
  size_t taken = 0;
  while (taken < bytes.size()) {
    const std::span<uint8_t> room = FreeSpace();
    if (room.empty()) break;
    const size_t count = std::min(room.size(), bytes.size() - taken);
    std::ranges::copy(bytes.subspan(taken, count), room.begin());
    Commit(count);
    taken += count;
  }
  return taken;
}

PeerFramer::Frame PeerFramer::Next(bool scrambled) {
  const auto bytes = std::span{buffer_}.first(end_).subspan(begin_);
  if (bytes.empty()) return {Kind::Incomplete};
  const Frame frame = has_handshake_ ? NextMessage(bytes, scrambled) : NextHandshake(bytes);
  begin_ += frame.bytes.size();
  return frame;
}

PeerFramer::Frame PeerFramer::NextHandshake(std::span<uint8_t> bytes) {
  // Over uTP a handshake travels in a packet of its own, so it never comes in parts.
  if (bytes.size() < kPeerHandshakeSize) return {protocol_ == PeerProtocol::Tcp ? Kind::Incomplete : Kind::Broken};

  if (bytes[0] != kPeerHandshakeMark) {
    if (protocol_ == PeerProtocol::Utp) {
      begin_ = end_;
      return {Kind::Incomplete};
    }
    StreamScrambler::Unscramble(bytes);
    if (bytes[0] != kPeerHandshakeMark) return {Kind::Broken};
  }
  has_handshake_ = true;
  return {Kind::Handshake, bytes.first(kPeerHandshakeSize)};
}

PeerFramer::Frame PeerFramer::NextMessage(std::span<uint8_t> bytes, bool scrambled) {
  ByteReader in{bytes};
  auto length_field = in.Array<kPeerLengthFieldSize>();
  if (!in.Ok()) return {Kind::Incomplete};
  if (scrambled) StreamScrambler::Unscramble(length_field);

  const uint32_t length = ByteReader{length_field}.U32Be();
  if (length > kMaxMessageSize - kPeerLengthFieldSize) return {Kind::Broken};
  if (length > in.Remaining()) return {Kind::Incomplete};

  const auto message = bytes.first(kPeerLengthFieldSize + length);
  if (scrambled) StreamScrambler::Unscramble(message);
  return {Kind::Message, message};
}
