// One connection to one peer for one download: it sends the wire protocol's messages and turns received ones into
// events for the task thread.
//
// The task thread sets it up, sends and asks; the transport calls the On... functions on the network thread. The
// connection owns its transport and closes it, on the network thread, before anything of itself is destroyed. So it may
// be dropped anywhere, even with a message that no task takes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/bytes.h"
#include "engine/core/piece/transport_kind.h"
#include "engine/core/queue/knl_msg.h"
#include "engine/core/util/bit_field.h"
#include "engine/core/util/peer_id.h"
#include "engine/core/util/sha1.h"
#include "engine/peer/nat/nat_type.h"
#include "engine/peer/wire/peer_wire.h"

class PeerTransport;

enum class HandshakeState : int32_t { None = 0, Sent = 1, Answered = 2, Closed = 3 };

// In milliseconds; -1 for what cannot be told.
struct PeerDurations {
  int32_t connect = -1;
  int32_t handshake = -1;
  int32_t bitfield = -1;
  int32_t first_piece = -1;
};

// EVT_PEER_INCOMING carries one as its attachment. Addresses and ports are in network order.
class CPeerConn final : public KnlAttachment {
 public:
  CPeerConn();
  ~CPeerConn() override;

  // These come before the network thread knows of the connection.
  void SetPeer(uint32_t ip, uint16_t port, NatType nat_type, int32_t version, const std::optional<PeerId>& peer_id);
  void SetTransport(std::shared_ptr<PeerTransport> transport);

  void SetTask(uint32_t task_id, uint32_t cid, const std::optional<Sha1Digest>& info_hash);
  // The peer asked for this connection, so asking it in turn to connect to us would go round in circles.
  void SetReverseConnect(bool reverse) { reverse_connect_ = reverse; }
  // False when no transport suits the peer or it could not be started.
  bool Connect();
  // Answers the handshake of an accepted connection. False when the peer has left in the meantime.
  bool StartIncoming();
  bool CloseTransport();
  // Has the request raised again when the upload budget allows.
  bool QueueRequest(const PeerRequest& request);

  // Each is false when there is no transport or it refuses the message.
  bool SendHandshake(const Sha1Digest& info_hash);
  bool SendBitfield(ByteSpan bits);
  bool SendHave(uint32_t index);
  bool SendRequest(uint32_t index, uint32_t begin, uint32_t length);
  bool SendPiece(uint32_t index, uint32_t begin, ByteSpan data);
  bool SendCancel(uint32_t index, uint32_t begin, uint32_t length);
  bool SendInterested();
  bool SendUnchoke();
  bool SendChoke();
  bool SendMetaReq(const Sha1Digest& info_hash);
  bool SendMetaRsp(ByteSpan torrent);

  bool OnConnected();
  // False refuses the handshake.
  bool OnHandshake(const PeerHandshake& handshake);
  // False for a malformed message.
  bool OnMessage(ByteSpan message);
  void OnParkedRequest(const PeerRequest& request);
  void OnDisconnect(uint32_t reason, int system_error);
  // False until a task has taken the connection, and while the task thread is behind with this peer's events.
  bool IsReadyForMessage() const;

  uint32_t GetIp() const { return ip_; }
  uint16_t GetPort() const { return port_; }
  NatType GetNatType() const { return nat_type_; }
  uint32_t GetTaskId() const { return task_id_; }
  uint32_t GetCid() const { return cid_; }
  int32_t GetVersion() const { return version_; }
  PeerId GetPeerId() const { return peer_id_.Get(); }
  Sha1Digest GetInfoHash() const { return info_hash_.Get(); }
  TransportKind GetTransportKind() const { return transport_kind_; }
  bool IsReverseConnect() const { return reverse_connect_; }
  HandshakeState GetHandshakeState() const { return handshake_state_; }
  bool IsHandshakeSent() const { return handshake_sent_; }
  PeerMsgId GetLastReceivedId() const { return last_received_id_; }
  PeerMsgId GetLastSentId() const { return last_sent_id_; }
  uint64_t GetPieceBytesSent() const { return piece_bytes_sent_; }
  uint64_t GetPieceBytesReceived() const { return piece_bytes_received_; }
  uint32_t GetDisconnectReason() const { return disconnect_reason_; }
  bool HasPiece(uint32_t index) const { return remote_bits_.Get().IsSet(index); }
  uint32_t CountPieces() const { return remote_bits_.Get().Count(); }
  PeerDurations GetDurations() const;

  // Of the transport; zero or empty when there is none.
  uint64_t GetBytesSent() const;
  uint64_t GetBytesReceived() const;
  size_t GetUnsentBytes() const;
  uint32_t GetProtocol() const;
  uint32_t GetIdleMs() const;
  bool IsAccepted() const;
  std::string GetStatsText() const;

 private:
  // Tick counts; an end is 0 until it has come.
  struct Period {
    std::atomic<uint32_t> start = 0;
    std::atomic<uint32_t> end = 0;
  };

  std::shared_ptr<PeerTransport> ChooseTransport();
  void StartPeriods();
  void TakePeerId(const PeerId& peer_id);
  bool Send(PeerMsgId id, Bytes message);
  void LogReceipt(const PeerMessage& message) const;
  bool Raise(KnlMsgType type, const PeerRequest& slice = {}, ByteSpan data = {});

  std::shared_ptr<PeerTransport> transport_;
  TransportKind transport_kind_ = TransportKind::Tcp;
  uint32_t ip_ = 0;
  uint16_t port_ = 0;
  NatType nat_type_ = NatType::Open;

  std::atomic<uint32_t> task_id_ = 0;
  std::atomic<uint32_t> cid_ = 0;
  std::atomic<int32_t> version_ = 0;
  Guarded<PeerId> peer_id_;
  Guarded<Sha1Digest> info_hash_;
  Guarded<CBitField> remote_bits_;
  std::atomic<bool> reverse_connect_ = false;
  std::atomic<HandshakeState> handshake_state_ = HandshakeState::None;
  std::atomic<bool> handshake_sent_ = false;
  std::atomic<PeerMsgId> last_received_id_ = PEER_MSG_NONE;
  std::atomic<PeerMsgId> last_sent_id_ = PEER_MSG_NONE;
  std::atomic<uint64_t> piece_bytes_sent_ = 0;
  std::atomic<uint64_t> piece_bytes_received_ = 0;
  std::atomic<uint32_t> disconnect_reason_ = 0;
  Period connect_period_;
  Period handshake_period_;
  Period bitfield_period_;
  Period transfer_period_;
  // Shared with this connection's events, each of which counts until the task thread is done with it.
  const std::shared_ptr<std::atomic<size_t>> queued_event_bytes_;
};
