#include "engine/peer/wire/peer_conn.h"

#include <algorithm>
#include <utility>

#include "common/text.h"
#include "engine/core/config/policy.h"
#include "engine/core/log/engine_log.h"
#include "engine/core/queue/task_queue.h"
#include "engine/core/util/ip_address.h"
#include "engine/peer/utp/utp_socket.h"
#include "engine/peer/wire/tcp_peer_socket.h"

namespace {

constexpr int32_t kFirstUtpVersion = 60;

// One peer gets at most 64 small events, or half a megabyte, into the task thread's queue.
constexpr size_t kMaxQueuedEventBytes = 512 * 1024;
constexpr size_t kMinEventBytes = kMaxQueuedEventBytes / 64;

// Counts an event against its connection for as long as the event exists.
class EventCharge : public KnlAttachment {
 public:
  EventCharge(std::shared_ptr<std::atomic<size_t>> account, size_t data_size)
      : account_(std::move(account)), amount_(std::max(data_size, kMinEventBytes)) {
    *account_ += amount_;
  }
  EventCharge(const EventCharge&) = delete;
  EventCharge& operator=(const EventCharge&) = delete;
  ~EventCharge() override { *account_ -= amount_; }

 private:
  const std::shared_ptr<std::atomic<size_t>> account_;
  const size_t amount_;
};

bool VersionScrambles(int32_t version) { return version == 1 || (version > 53 && version != 100); }

int32_t Duration(uint32_t start, uint32_t end) {
  if (end == 0) return start != 0 ? static_cast<int32_t>(GetTickCount() - start) : -1;
  return end >= start ? static_cast<int32_t>(end - start) : -1;
}

}  // namespace

CPeerConn::CPeerConn() : queued_event_bytes_(std::make_shared<std::atomic<size_t>>(0)) { StartPeriods(); }

CPeerConn::~CPeerConn() { CloseTransport(); }

void CPeerConn::SetPeer(uint32_t ip, uint16_t port, NatType nat_type, int32_t version,
                        const std::optional<PeerId>& peer_id) {
  ip_ = ip;
  port_ = port;
  nat_type_ = nat_type;
  version_ = version;
  if (peer_id) peer_id_.Set(*peer_id);
}

void CPeerConn::SetTransport(std::shared_ptr<PeerTransport> transport) {
  transport_kind_ = transport->GetProtocol() == PeerProtocol::Utp ? TransportKind::Utp : TransportKind::Tcp;
  transport_ = std::move(transport);
}

void CPeerConn::SetTask(uint32_t task_id, uint32_t cid, const std::optional<Sha1Digest>& info_hash) {
  if (info_hash) info_hash_.Set(*info_hash);
  cid_ = cid;
  // Last, because from here on the network thread raises events.
  task_id_ = task_id;
}

std::shared_ptr<PeerTransport> CPeerConn::ChooseTransport() {
  const bool is_open = nat_type_ == NatType::Open;
  const bool utp_allowed = ActivePolicy[is_open ? Policy::UTPENABLE_NAT0 : Policy::UTPENABLE_DOWN] != 0;
  if (utp_allowed && version_ >= kFirstUtpVersion) return std::make_shared<UtpSocket>(this);
  if (!is_open) return nullptr;

  auto transport = std::make_shared<TcpPeerSocket>(this);
  if (VersionScrambles(version_)) transport->SetScramble(true);
  return transport;
}

void CPeerConn::StartPeriods() {
  const uint32_t now = GetTickCount();
  for (Period* period : {&connect_period_, &handshake_period_, &bitfield_period_, &transfer_period_}) {
    period->start = now;
  }
}

bool CPeerConn::Connect() {
  if (!transport_) {
    std::shared_ptr<PeerTransport> transport = ChooseTransport();
    if (!transport) {
      transport_kind_ = TransportKind::None;
      return false;
    }
    SetTransport(std::move(transport));
  }
  handshake_sent_ = false;
  StartPeriods();
  EngineLog().Debug(L"[%d.%3d] connect to %s:%d NAT %d", GetTaskId(), GetCid(), IpToString(ip_), ntohs(port_),
                    nat_type_);
  return transport_->Connect(ip_, port_);
}

bool CPeerConn::StartIncoming() {
  // A close before SetTask was reported to no task; one after it raises its event as usual.
  if (handshake_state_ == HandshakeState::Closed) return false;
  if (IsAccepted()) OnConnected();
  return true;
}

bool CPeerConn::CloseTransport() {
  if (!transport_) return false;
  transport_->Close(/*through_network_thread=*/true);
  transport_.reset();
  return true;
}

bool CPeerConn::QueueRequest(const PeerRequest& request) { return transport_ && transport_->PostEvent(request); }

bool CPeerConn::Send(PeerMsgId id, Bytes message) {
  if (!transport_) return false;
  last_sent_id_ = id;
  return transport_->Send(std::move(message));
}

bool CPeerConn::SendHandshake(const Sha1Digest& info_hash) {
  if (!transport_) return false;
  // The network thread may close the connection at this very moment, and Closed must stay.
  HandshakeState state = handshake_state_;
  if (state == HandshakeState::None || state == HandshakeState::Sent) {
    const HandshakeState next = state == HandshakeState::None ? HandshakeState::Sent : HandshakeState::Answered;
    handshake_state_.compare_exchange_strong(state, next);
  }
  return Send(PEER_MSG_HANDSHAKE, BuildPeerHandshake({info_hash, EnginePeerId.Get()}));
}

bool CPeerConn::SendBitfield(ByteSpan bits) {
  EngineLog().Debug(L"[%d.%3d] send bitfield %s:%d", GetTaskId(), GetCid(), IpToString(ip_), ntohs(port_));
  return Send(PEER_MSG_BITFIELD, BuildPeerMessage(PEER_MSG_BITFIELD, bits));
}

bool CPeerConn::SendHave(uint32_t index) { return Send(PEER_MSG_HAVE, BuildPeerHave(index)); }

bool CPeerConn::SendRequest(uint32_t index, uint32_t begin, uint32_t length) {
  EngineLog().Debug(L"[%d.%3d] Send request index(%d) begin %d length %d", GetTaskId(), GetCid(), index, begin, length);
  return Send(PEER_MSG_REQUEST, BuildPeerSliceMessage(PEER_MSG_REQUEST, {index, begin, length}));
}

bool CPeerConn::SendPiece(uint32_t index, uint32_t begin, ByteSpan data) {
  if (!transport_) return false;
  Bytes message = BuildPeerPiece(index, begin, data);
  piece_bytes_sent_ += message.size();
  return Send(PEER_MSG_PIECE, std::move(message));
}

bool CPeerConn::SendCancel(uint32_t index, uint32_t begin, uint32_t length) {
  return Send(PEER_MSG_CANCEL, BuildPeerSliceMessage(PEER_MSG_CANCEL, {index, begin, length}));
}

bool CPeerConn::SendInterested() { return Send(PEER_MSG_INTERESTED, BuildPeerMessage(PEER_MSG_INTERESTED)); }

bool CPeerConn::SendUnchoke() { return Send(PEER_MSG_UNCHOKE, BuildPeerMessage(PEER_MSG_UNCHOKE)); }

bool CPeerConn::SendChoke() { return Send(PEER_MSG_CHOKE, BuildPeerMessage(PEER_MSG_CHOKE)); }

bool CPeerConn::SendMetaReq(const Sha1Digest& info_hash) {
  EngineLog().Debug(L"[%d.%3d] [Meta] p2p request %s:%d", GetTaskId(), GetCid(), IpToString(ip_), ntohs(port_));
  return Send(PEER_MSG_META_REQ, BuildPeerMessage(PEER_MSG_META_REQ, info_hash));
}

bool CPeerConn::SendMetaRsp(ByteSpan torrent) {
  return Send(PEER_MSG_META_RSP, BuildPeerMessage(PEER_MSG_META_RSP, torrent));
}

bool CPeerConn::OnConnected() {
  EngineLog().Debug(L"[%d.%3d] connected from %s:%d", GetTaskId(), GetCid(), IpToString(ip_), ntohs(port_));
  if (handshake_sent_.exchange(true)) return false;
  connect_period_.end = GetTickCount();
  return SendHandshake(GetInfoHash());
}

void CPeerConn::TakePeerId(const PeerId& peer_id) {
  handshake_period_.end = GetTickCount();
  peer_id_.Set(peer_id);
  version_ = PeerIdVersion(peer_id);
}

bool CPeerConn::OnHandshake(const PeerHandshake& handshake) {
  last_received_id_ = PEER_MSG_HANDSHAKE;
  if (task_id_ != 0 && handshake.info_hash != GetInfoHash()) return false;

  if (handshake_state_ == HandshakeState::Sent) {
    TakePeerId(handshake.peer_id);
    if (transport_ && VersionScrambles(version_)) transport_->SetScramble(true);
    EngineLog().Debug(L"[%d.%3d] Handshake with %s:%d %d", GetTaskId(), GetCid(), IpToString(ip_), ntohs(port_),
                      GetVersion());
    handshake_state_ = HandshakeState::Answered;
  } else if (handshake_state_ == HandshakeState::None) {
    StartPeriods();
    connect_period_.end = GetTickCount();
    TakePeerId(handshake.peer_id);
    info_hash_.Set(handshake.info_hash);
    handshake_sent_ = true;
    SendHandshake(handshake.info_hash);
  } else {
    return false;
  }
  return Raise(EVT_PEER_HANDSHAKE);
}

bool CPeerConn::OnMessage(ByteSpan bytes) {
  if (const PeerMsgId id = PeerMessageId(bytes); id != PEER_MSG_NONE) last_received_id_ = id;
  const std::optional<PeerMessage> message = ParsePeerMessage(bytes);
  if (!message) return false;
  if (EngineLog().Accepts(LogLevel::Debug)) LogReceipt(*message);

  switch (message->id) {
    case PEER_MSG_UNCHOKE:
      Raise(EVT_PEER_UNCHOKE);
      break;
    case PEER_MSG_INTERESTED:
      Raise(EVT_PEER_INTERESTED);
      break;
    case PEER_MSG_HAVE:
      Raise(EVT_PEER_HAVE, message->slice);
      break;
    case PEER_MSG_BITFIELD:
      bitfield_period_.end = GetTickCount();
      remote_bits_.Set(CBitField{message->data});
      Raise(EVT_PEER_BITFIELD, {}, message->data);
      break;
    case PEER_MSG_REQUEST:
      Raise(EVT_PEER_REQUEST, message->slice);
      break;
    case PEER_MSG_PIECE:
      if (piece_bytes_received_.fetch_add(message->data.size()) == 0) transfer_period_.end = GetTickCount();
      Raise(EVT_PEER_PIECE, message->slice, message->data);
      break;
    case PEER_MSG_CANCEL:
      Raise(EVT_PEER_CANCEL, message->slice);
      break;
    case PEER_MSG_META_REQ:
      Raise(EVT_PEER_META_REQ);
      break;
    case PEER_MSG_META_RSP:
      Raise(EVT_PEER_META_FILE, {}, message->data);
      break;
    default:
      break;
  }
  return true;
}

void CPeerConn::LogReceipt(const PeerMessage& message) const {
  const auto log = [this](std::wstring_view format, const auto&... args) {
    EngineLog().Debug(format, GetTaskId(), GetCid(), args...);
  };
  const std::wstring ip = IpToString(ip_);
  const uint16_t port = ntohs(port_);
  const auto [index, begin, length] = message.slice;
  const ByteSpan data = message.data;
  switch (message.id) {
    case PEER_MSG_UNCHOKE:
      return log(L"[%d.%3d] recv unchoke %s :%d ", ip, port);
    case PEER_MSG_INTERESTED:
      return log(L"[%d.%3d] recv interest %s :%d ", ip, port);
    case PEER_MSG_HAVE:
      return log(L"[%d.%3d] recv have %s :%d , %d", ip, port, index);
    case PEER_MSG_BITFIELD:
      return log(L"[%d.%3d] recv bitfield  %18s:%d, %d bytes, done:%d", ip, port, data.size(), CBitField{data}.Count());
    case PEER_MSG_REQUEST:
      return log(L"[%d.%3d] recv piece request index %d begin %d length %d, %s:%d", index, begin, length, ip, port);
    case PEER_MSG_PIECE:
      return log(L"[%d.%3d] recv piece   index %d begin %d length %d from %s :%d", index, begin, length, ip, port);
    case PEER_MSG_CANCEL:
      return log(L"[%d.%3d] recv cancel %s :%d , index %d begin %d length %d", ip, port, index, begin, length);
    case PEER_MSG_META_REQ:
      return log(L"[%d.%3d] recv meta req  %18s:%d, %s", ip, port, HexUpper(data));
    case PEER_MSG_META_RSP:
      return log(L"[%d.%3d] recv Meta File from %s :%d , %d", ip, port, data.size());
    default:
      return;
  }
}

void CPeerConn::OnParkedRequest(const PeerRequest& request) { Raise(EVT_PEER_REQUEST, request); }

bool CPeerConn::Raise(KnlMsgType type, const PeerRequest& slice, ByteSpan data) {
  return TaskQueue::PostMsg({.type = type,
                             .task_id = task_id_,
                             .p1 = cid_,
                             .p2 = slice.index,
                             .p3 = slice.begin,
                             .size = slice.length,
                             .data = Payload{data},
                             .attachment = std::make_shared<EventCharge>(queued_event_bytes_, data.size())});
}

bool CPeerConn::IsReadyForMessage() const { return task_id_ != 0 && *queued_event_bytes_ < kMaxQueuedEventBytes; }

void CPeerConn::OnDisconnect(uint32_t reason, int system_error) {
  disconnect_reason_ = reason;
  const HandshakeState state = handshake_state_.exchange(HandshakeState::Closed);
  const uint32_t task_id = task_id_;
  EngineLog().Debug(L"[%d.%3d] Disconnect %18s:%d, status %d , Reason %d , api %d", task_id, GetCid(), IpToString(ip_),
                    ntohs(port_), state, reason, system_error);
  if (task_id != 0) TaskQueue::PostEvent2(task_id, EVT_PEER_DISCONNECT, cid_, reason);
}

PeerDurations CPeerConn::GetDurations() const {
  if (connect_period_.end == 0) return {};
  const auto of = [](const Period& period) { return Duration(period.start, period.end); };
  return {of(connect_period_), of(handshake_period_), of(bitfield_period_), of(transfer_period_)};
}

uint64_t CPeerConn::GetBytesSent() const { return transport_ ? transport_->GetBytesSent() : 0; }

uint64_t CPeerConn::GetBytesReceived() const { return transport_ ? transport_->GetBytesReceived() : 0; }

size_t CPeerConn::GetUnsentBytes() const { return transport_ ? transport_->GetUnsentBytes() : 0; }

uint32_t CPeerConn::GetProtocol() const { return transport_ ? static_cast<uint32_t>(transport_->GetProtocol()) : 0; }

uint32_t CPeerConn::GetIdleMs() const { return transport_ ? transport_->GetIdleMs() : 0; }

bool CPeerConn::IsAccepted() const { return transport_ && transport_->IsConnected(); }

std::string CPeerConn::GetStatsText() const { return transport_ ? transport_->GetStatsText() : std::string{}; }
