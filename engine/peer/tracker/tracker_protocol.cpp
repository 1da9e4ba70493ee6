#include "engine/peer/tracker/tracker_protocol.h"

#include <algorithm>

namespace {

constexpr size_t kUtpMarkSize = 4;
constexpr uint16_t kPeerListHeadSize = 44;
constexpr uint16_t kPeerEntrySize = 20;
constexpr uint16_t kNoUploadLimit = 0xFFFF;

ByteWriter BeginRequest(uint16_t length, TrackerCmd command, uint32_t sequence, const PeerId& peer_id) {
  ByteWriter out;
  out.U16Be(length).U16Be(command).U32Le(sequence).Append(peer_id);
  return out;
}

ByteReader AfterHeader(ByteSpan datagram) { return ByteReader{datagram}.Skip(kTrackerHeaderSize); }

template <typename Record>
std::optional<Record> IfComplete(const ByteReader& in, Record record) {
  return in.Ok() ? std::optional{std::move(record)} : std::nullopt;
}

// All but the version, which a NOTIFY keeps elsewhere. On this little-endian machine the reads keep network order.
TrackerPeerEntry ReadPeer(ByteReader& in) { return {in.Array<12>(), in.U32Le(), in.U16Le(), NatType{in.U8()}, 0}; }

// Version 0 unless every digit is one.
uint8_t VersionOf(std::string_view digits) {
  unsigned version = 0;
  for (const char digit : digits) {
    if (digit < '0' || digit > '9') return 0;
    version = version * 10 + static_cast<unsigned>(digit - '0');
  }
  return static_cast<uint8_t>(version);
}

}  // namespace

std::optional<TrackerHeader> ParseTrackerHeader(ByteSpan datagram) {
  ByteReader in{datagram};
  const TrackerHeader header{in.U16Be(), TrackerCmd{in.U16Be()}, in.U32Le()};
  if (!in.Ok() || header.length != datagram.size()) return std::nullopt;
  return header;
}

bool IsUtpDatagram(ByteSpan datagram) { return datagram.size() > kUtpMarkSize && ByteReader{datagram}.U32Be() == 0; }

Bytes EncodeLogin(const TrackerLoginRequest& request) {
  ByteWriter out;
  out.U16Be(kTrackerLoginSize).U16Be(TRACKER_CMD_LOGIN).U32Be(request.sequence).Append(request.peer_id);
  return out.U32Be(request.lan_ip).U16Be(request.listen_port).U8(static_cast<uint8_t>(request.nat_type)).U8(0).Take();
}

Bytes EncodeLogout(uint32_t sequence, const PeerId& peer_id) {
  // It claims the length of a LOGIN.
  return BeginRequest(kTrackerLoginSize, TRACKER_CMD_LOGOUT, sequence, peer_id).Take();
}

Bytes EncodeShare(uint32_t sequence, const PeerId& peer_id, const Sha1Digest& info_hash) {
  return BeginRequest(kTrackerShareSize, TRACKER_CMD_SHARE, sequence, peer_id).Append(info_hash).Take();
}

Bytes EncodeDelShare(uint32_t sequence, const PeerId& peer_id, const Sha1Digest& info_hash) {
  return BeginRequest(kTrackerShareSize, TRACKER_CMD_DEL_SHARE, sequence, peer_id).Append(info_hash).Take();
}

Bytes EncodeGetPeer(uint32_t sequence, const PeerId& peer_id, const Sha1Digest& info_hash) {
  ByteWriter out = BeginRequest(kTrackerGetPeerSize, TRACKER_CMD_GETPEER, sequence, peer_id);
  return out.Append(info_hash).Zeros(2).U8(1).Zeros(5).Take();
}

Bytes EncodeReport(const TrackerReport& report) {
  const uint16_t limit_kib = static_cast<uint16_t>(report.upload_limit >> 10);
  ByteWriter out = BeginRequest(kTrackerReportSize, TRACKER_CMD_REPORT, report.sequence, report.peer_id);
  out.U16Be(limit_kib != 0 ? limit_kib : kNoUploadLimit).U16Be(static_cast<uint16_t>(report.upload_speed >> 10));
  return out.U16Be(report.peak_total_speed).U16Be(report.peak_peer_speed).Take();
}

Bytes EncodeKeepAlive() {
  // Its command bytes are swapped.
  return ByteWriter{}.U16Be(kTrackerHeaderSize).U16Le(TRACKER_CMD_KEEPALIVE).U32Le(0).Take();
}

Bytes EncodePassiveConnect(const PassiveConnectRequest& request) {
  ByteWriter out = BeginRequest(kPassiveConnectSize, TRACKER_CMD_PASSIVE_CONNECT, request.sequence, request.own_id);
  out.Append(request.remote_id).Append(request.info_hash);
  out.U16Be(request.nat_type == NatType::Open ? request.listen_port : 0);
  return out.U8(static_cast<uint8_t>(request.nat_type)).U8(0).Take();
}

std::optional<TrackerLoginReply> ParseLoginReply(ByteSpan datagram) {
  ByteReader in = AfterHeader(datagram);
  return IfComplete(in, TrackerLoginReply{in.U32Be(), in.U16Be(), LoginResult{in.U8()}});
}

std::optional<LoginState> ParseLoginState(ByteSpan datagram) {
  ByteReader in = AfterHeader(datagram);
  return IfComplete(in, LoginState{in.U8()});
}

std::optional<TrackerAck> ParseTrackerAck(ByteSpan datagram) {
  ByteReader in = AfterHeader(datagram);
  return IfComplete(in, TrackerAck{in.Array<20>(), in.U8()});
}

std::optional<TrackerNotifyRecord> ParseNotify(ByteSpan datagram) {
  ByteReader in = AfterHeader(datagram);
  TrackerNotifyRecord notify{in.Array<20>()};
  // A peer id is four letters, four version digits and its tail.
  const uint8_t version = VersionOf(AsText(in.Skip(4).Take(4)));
  notify.peer = ReadPeer(in);
  notify.peer.version = version;
  return IfComplete(in, notify);
}

std::optional<PeerListReply> ParsePeerListReply(ByteSpan datagram) {
  ByteReader in = AfterHeader(datagram);
  PeerListReply reply{in.Array<20>(), in.U8(), in.Skip(1).U8(), in.U8(), in.U32Be(), in.U32Be()};
  in.Seek(kPeerListHeadSize);
  while (in.Ok() && in.Remaining() >= kPeerEntrySize) {
    reply.entries.push_back(ReadPeer(in));
    reply.entries.back().version = in.U8();
  }
  return IfComplete(in, std::move(reply));
}

bool HasAllFields(TrackerCmd command, ByteSpan datagram) {
  switch (command) {
    case TRACKER_CMD_LOGIN:
      return ParseLoginReply(datagram).has_value();
    case TRACKER_CMD_LOGIN_STATE:
      return ParseLoginState(datagram).has_value();
    case TRACKER_CMD_SHARE:
    case TRACKER_CMD_DEL_SHARE:
    case TRACKER_CMD_PASSIVE_CONNECT:
      return ParseTrackerAck(datagram).has_value();
    case TRACKER_CMD_NOTIFY:
      return ParseNotify(datagram).has_value();
    case TRACKER_CMD_GETPEER:
      return datagram.size() >= kPeerListHeadSize;
    default:
      return true;
  }
}

Bytes PeerListFromNotify(const TrackerNotifyRecord& notify) {
  const TrackerPeerEntry& peer = notify.peer;
  ByteWriter out;
  out.U16Be(kPeerListHeadSize + kPeerEntrySize).U16Be(TRACKER_CMD_GETPEER).U32Le(0).Append(notify.info_hash);
  out.U8(0).U8(0).U8(1).U8(kNotifyListFlag).U32Be(1).U32Be(1).Zeros(4);
  out.Append(peer.id_tail).U32Le(peer.ip).U16Le(peer.port).U8(static_cast<uint8_t>(peer.nat_type)).U8(peer.version);
  return out.Take();
}

void TrackerStreamReader::Append(ByteSpan bytes) {
  if (!IsBroken()) buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<uint16_t> TrackerStreamReader::NextLength() const {
  ByteReader in{buffer_};
  return IfComplete(in, in.U16Be());
}

bool TrackerStreamReader::IsBroken() const { return NextLength().value_or(kTrackerHeaderSize) < kTrackerHeaderSize; }

std::optional<Bytes> TrackerStreamReader::Next() {
  const std::optional<uint16_t> length = NextLength();
  if (!length || IsBroken() || buffer_.size() < *length) return std::nullopt;
  Bytes datagram{buffer_.begin(), buffer_.begin() + *length};
  buffer_.erase(buffer_.begin(), buffer_.begin() + *length);
  return datagram;
}
