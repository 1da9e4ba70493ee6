// The datagrams exchanged with the tracker. Their oddities, such as the mixed byte orders, are what deployed trackers
// expect.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/bytes.h"
#include "engine/core/util/peer_id.h"
#include "engine/core/util/sha1.h"
#include "engine/peer/nat/nat_type.h"

enum TrackerCmd : uint16_t {
  TRACKER_CMD_PASSIVE_CONNECT = 0x02D4,
  TRACKER_CMD_LOGIN = 0x0301,
  TRACKER_CMD_LOGOUT = 0x0302,
  TRACKER_CMD_LOGIN_STATE = 0x0303,
  TRACKER_CMD_SHARE = 0x0304,
  TRACKER_CMD_DEL_SHARE = 0x0305,
  TRACKER_CMD_IGNORED = 0x0307,
  TRACKER_CMD_NOTIFY = 0x0312,
  TRACKER_CMD_KEEPALIVE = 0x0330,
  TRACKER_CMD_REPORT = 0x0340,
  TRACKER_CMD_GETPEER = 0x0350,
};

// The sequence counter advances by the size of each request.
inline constexpr uint16_t kTrackerHeaderSize = 8;
inline constexpr uint16_t kTrackerLoginSize = 36;
inline constexpr uint16_t kTrackerShareSize = 48;
inline constexpr uint16_t kTrackerGetPeerSize = 56;
inline constexpr uint16_t kTrackerReportSize = 36;
inline constexpr uint16_t kPassiveConnectSize = 72;

struct TrackerHeader {
  uint16_t length;
  TrackerCmd command;
  // Its four bytes read as little-endian, which for all requests but LOGIN gives the number they were built with.
  uint32_t sequence;
};

// Nothing unless the length field is the datagram's size.
std::optional<TrackerHeader> ParseTrackerHeader(ByteSpan datagram);
// What shares the UDP port with the tracker begins with four zero bytes.
bool IsUtpDatagram(ByteSpan datagram);

// Requests. Ports are in host order.

struct TrackerLoginRequest {
  uint32_t sequence;
  PeerId peer_id;
  uint32_t lan_ip;  // host order
  uint16_t listen_port;
  NatType nat_type;
};

struct TrackerReport {
  uint32_t sequence;
  PeerId peer_id;
  // Both in bytes per second.
  uint32_t upload_limit;
  uint32_t upload_speed;
  // Both in KiB per second.
  uint16_t peak_total_speed;
  uint16_t peak_peer_speed;
};

// Asks the tracker to have a peer connect to this engine.
struct PassiveConnectRequest {
  uint32_t sequence;
  PeerId own_id;
  PeerId remote_id;
  Sha1Digest info_hash;
  uint16_t listen_port;  // sent only when `nat_type` is Open
  NatType nat_type;
};

Bytes EncodeLogin(const TrackerLoginRequest& request);
Bytes EncodeLogout(uint32_t sequence, const PeerId& peer_id);
Bytes EncodeShare(uint32_t sequence, const PeerId& peer_id, const Sha1Digest& info_hash);
Bytes EncodeDelShare(uint32_t sequence, const PeerId& peer_id, const Sha1Digest& info_hash);
Bytes EncodeGetPeer(uint32_t sequence, const PeerId& peer_id, const Sha1Digest& info_hash);
Bytes EncodeReport(const TrackerReport& report);
Bytes EncodeKeepAlive();
Bytes EncodePassiveConnect(const PassiveConnectRequest& request);

// Replies. Each parser takes the whole datagram, and gives nothing when that is too short for its fields.

// Every higher value is a refusal.
enum class LoginResult : uint8_t { Accepted = 0, AcceptedToo = 1, PeerIdTaken = 2, Redirect = 3 };
enum class LoginState : uint8_t { LoggedIn = 0, LoggedOut = 2 };

struct TrackerLoginReply {
  // In host order: the tracker to use instead, or this engine as the tracker sees it.
  uint32_t ip;
  uint16_t port;
  LoginResult result;
};

// The answer to SHARE, DEL_SHARE and PASSIVE_CONNECT. Only the first two name a file.
struct TrackerAck {
  Sha1Digest info_hash;
  uint8_t result;
};

struct TrackerPeerEntry {
  // The peer's id without its first eight bytes.
  std::array<uint8_t, 12> id_tail;
  // Both in network order.
  uint32_t ip;
  uint16_t port;
  NatType nat_type;  // as sent, so possibly none of the named values
  uint8_t version;
};

// A peer that cannot reach this engine asks to be called.
struct TrackerNotifyRecord {
  Sha1Digest info_hash;
  TrackerPeerEntry peer;
};

// The list flag of a list that was made from a NOTIFY.
inline constexpr uint8_t kNotifyListFlag = 0xFF;

struct PeerListReply {
  Sha1Digest info_hash;
  uint8_t result;  // 0 when peers follow
  uint8_t announced_count;
  uint8_t list_flag;
  // What the tracker knows of for this file.
  uint32_t total_peers;
  uint32_t total_seeds;
  // As many as the datagram holds, whatever it announces.
  std::vector<TrackerPeerEntry> entries;
};

std::optional<TrackerLoginReply> ParseLoginReply(ByteSpan datagram);
std::optional<LoginState> ParseLoginState(ByteSpan datagram);
std::optional<TrackerAck> ParseTrackerAck(ByteSpan datagram);
std::optional<TrackerNotifyRecord> ParseNotify(ByteSpan datagram);
std::optional<PeerListReply> ParsePeerListReply(ByteSpan datagram);
// Whether the parser of the datagram's command would take it.
bool HasAllFields(TrackerCmd command, ByteSpan datagram);

// The one-entry peer list as which a NOTIFY reaches the task.
Bytes PeerListFromNotify(const TrackerNotifyRecord& notify);

// Cuts the tunnel's stream into datagrams by their length fields.
class TrackerStreamReader {
 public:
  void Append(ByteSpan bytes);
  // Nothing until a whole datagram is there.
  std::optional<Bytes> Next();
  // The next length field is too small for a header, so the stream cannot be followed any further.
  bool IsBroken() const;

 private:
  std::optional<uint16_t> NextLength() const;

  Bytes buffer_;
};
