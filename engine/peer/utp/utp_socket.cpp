/*
 * Connects one UtpConnection to the rest of the engine. Outgoing messages pass through the stream
 * and come back as datagrams in SendDatagram, which hands them to the manager's shared port.
 * Incoming packets arrive in OnPacket, and the stream returns their bytes through Deliver to the
 * message framer. The stream exists only after Open, which runs from OnPostedConnect or Accept,
 * and most methods here rely on that. On an outgoing connection, StartConnecting chooses between a
 * SYN, a request through the tracker, or both.
 */
#include "engine/peer/utp/utp_socket.h"

#include "engine/core/config/engine_config.h"
#include "engine/core/log/engine_log.h"
#include "engine/core/util/random.h"
#include "engine/net/async_network.h"
#include "engine/net/bandwidth_limiter.h"
#include "engine/peer/nat/port_listener.h"
#include "engine/peer/tracker/tracker.h"
#include "engine/peer/tracker/tracker_protocol.h"
#include "engine/peer/utp/utp_clock.h"
#include "engine/peer/utp/utp_socket_mgr.h"
#include "engine/peer/wire/peer_conn.h"

namespace {

constexpr uint32_t kMaxRetryJitterMs = 1000;

// Taken once for each socket and then constant, so a policy change reaches only sockets made
// later.
UtpSettings CurrentSettings() {
  const auto value = [](Policy policy) { return static_cast<uint32_t>(ActivePolicy[policy]); };
  return {.delay_target_us = ActivePolicy[Policy::UTPDELAY_TARGET],
          .min_rto_ms = value(Policy::UTPMINRTO),
          .timeout_ms = value(Policy::UTPTIMEOUT),
          .traversal_retries = value(Policy::UTPTRAVERSAL),
          .traversal_base_ms = value(Policy::UTPTRAVERSAL_BASE),
          .window_factor_percent = value(Policy::UTPWINDOW_FACTOR),
          .duplicate_acks = value(Policy::UTPDUPLICATE_ACK),
          .fast_resends = value(Policy::UTPFASTRESEND),
          .window_gain_per_rtt = value(Policy::UTPCWNDPERRTT),
          .delayed_ack_bytes = value(Policy::UTPDELAYACK_BYTES),
          .delayed_ack_ms = value(Policy::UTPDELAYACK_TICK),
          .resend_base_ms = value(Policy::UTPRESEND_BASE),
          .keep_alive_ms = value(Policy::UTPKEEPALIVE),
          .verbose = EngineSettings.peer_log};
}

// Each half of Random32 has only 15 random bits.
uint16_t RandomConnectionId() {
  const int32_t bits = Random32();
  // A shift by 15 instead of 16 brings bit 30 down to bit 15; otherwise the top bit of the id
  // would not be random.
  return static_cast<uint16_t>(bits ^ bits >> 15);
}

std::string AddressText(const sockaddr_in& address) { return Format("%s:%d", DottedIp(address), HostPort(address)); }

}  // namespace

// settings_ must stay declared before traversal_, which is built from it. A socket without a
// connection is an incoming one and learns its identity from the SYN.
UtpSocket::UtpSocket(CPeerConn* connection)
    : PeerSocket(PeerProtocol::Utp, connection), settings_(CurrentSettings()), traversal_(settings_) {
  if (!connection) return;
  remote_nat_type_ = connection->GetNatType();
  remote_identity_ = {connection->GetInfoHash(), connection->GetPeerId()};
}

// Only posts the request. There is no stream until OnPostedConnect runs on the network thread.
bool UtpSocket::Connect(uint32_t ip, uint16_t port) {
  remote_ = NetworkAddress(ip, port);
  CAsyncNetwork::Instance().AddSocket(this);
  return CAsyncNetwork::Instance().PostConnect(this, remote_);
}

void UtpSocket::Accept(uint32_t ip, uint16_t port) {
  // Goes first, because Open builds the stream from the remote address.
  PeerSocket::Accept(ip, port);
  Open();
}

void UtpSocket::OnPostedConnect(const sockaddr_in& /*address*/) {
  CAsyncNetwork::Instance().AddTickSocket(this);
  Open();
  StartConnecting();
}

void UtpSocket::Open() {
  // UtpHost is a private base, so the conversion has to happen inside the class; emplace could not
  // do it.
  UtpHost& host = *this;
  stream_.emplace(host, settings_, AddressText(remote_), RandomConnectionId(), UtpClock::Now());
  // Listed only once the stream exists, because the manager calls Owns on listed sockets and Owns
  // reads the stream.
  CUtpSocketMgr::Instance().AddSocket(this);
}

std::string UtpSocket::GetStatsText() const {
  const UtpStats stats = published_stats_.Get();
  return Format(
      "SendByte(%I64u)-RecvByte(%I64u)-DupRecv(%I64u)-DupSend(%I64u)-DupFastResend(%I64u)-SendQuota(%d)-MaxWindow(%d)-"
      "OurDelay(%d)-RTT(%d)",
      stats.sent, stats.received, stats.duplicates, stats.resent, stats.fast_resent, stats.quota, stats.max_window,
      stats.our_delay_us, stats.rtt_ms);
}

// For the task thread's queries.
void UtpSocket::Publish() {
  published_stats_.Set(stream_->Stats());
  SetBufferedBytes(stream_->QueuedBytes());
}

void UtpSocket::StartConnecting() {
  const ConnectMode mode = ChooseConnectMode(remote_nat_type_, EngineNatType, CTracker::Instance().IsLoggedIn());
  // While this is set, RunTraversal calls here again as soon as the tracker login is done.
  waiting_for_login_ = mode == ConnectMode::WaitForLogin;
  if (waiting_for_login_) return;

  const UtpTime now = UtpClock::Now();
  // PassiveOnly sends just the request and PassiveAndSyn sends both. SynWithFallback sends the SYN
  // and arms the request for later.
  if (mode == ConnectMode::PassiveOnly || mode == ConnectMode::PassiveAndSyn) SendPassiveConnect();
  if (mode != ConnectMode::PassiveOnly) stream_->SendSyn({remote_identity_.info_hash, EnginePeerId.Get()}, now);
  if (mode == ConnectMode::SynWithFallback) traversal_.ArmFallback(now);
}

void UtpSocket::SendPassiveConnect() {
  const CPeerConn* connection = Connection();
  if (!connection) return;
  // The try is counted before the check below, so it uses up a retry even when nothing is sent.
  // The random part adds 0 to 999 ms.
  const uint32_t wait_ms = traversal_.CountTry(Random32() % kMaxRetryJitterMs, UtpClock::Now());
  if (connection->IsReverseConnect() || IsConnected()) return;

  CTracker& tracker = CTracker::Instance();
  const NatType own_nat_type = EngineNatType;
  const PassiveConnectRequest request{.sequence = tracker.NextSequence(kPassiveConnectSize),
                                      .own_id = EnginePeerId.Get(),
                                      .remote_id = remote_identity_.peer_id,
                                      .info_hash = remote_identity_.info_hash,
                                      .listen_port = EngineListenPort,
                                      .nat_type = own_nat_type};
  EngineLog().Debug(L"[%d.%3d] utp try passive connect %s seed[%d], timeout %d", connection->GetTaskId(),
                    connection->GetCid(), AddressText(remote_), stream_->SendId(), wait_ms);
  // Remembers the number, so that AckPassiveConnect can match the tracker's answer to this socket.
  traversal_.OnRequestSent(request.sequence);
  CUtpSocketMgr::Instance().SendTo(EncodePassiveConnect(request),
                                   HostAddress(tracker.GetServerIp(), tracker.GetServerPort()));
}

bool UtpSocket::AckPassiveConnect(uint32_t sequence) { return traversal_.OnRequestAcked(sequence, UtpClock::Now()); }

void UtpSocket::RunTraversal() {
  if (waiting_for_login_ && CTracker::Instance().IsLoggedIn()) StartConnecting();
  // The first argument says whether the stream has left New, by a SYN in either direction.
  const UtpTraversal::Step step = traversal_.OnTick(stream_->State() != UtpState::New, UtpClock::Now());
  if (step == UtpTraversal::Step::SendRequest) SendPassiveConnect();
  if (step == UtpTraversal::Step::GiveUp) CloseWithReason(UtpCloseReason::PassiveConnectFailed);
}

// The port is left out for all but a SYN: a NAT may change it while the connection lives.
bool UtpSocket::Owns(const UtpHeader& header, const sockaddr_in& sender) const {
  if (HostIp(sender) != HostIp(remote_)) return false;
  const bool is_send_id = header.connection_id == stream_->SendId();
  // A repeated SYN belongs to the socket that was already accepted for it; without this the
  // manager would open a second one.
  if (header.type == UtpPacketType::Syn) return IsConnected() && is_send_id && sender.sin_port == remote_.sin_port;
  // A reset may carry either id, since an engine that refuses a packet echoes the id it received,
  // as CUtpSocketMgr::Refuse does.
  return header.connection_id == stream_->ReceiveId() || (header.type == UtpPacketType::Rst && is_send_id);
}

void UtpSocket::OnPacket(const UtpPacket& packet) {
  // The packet may close the socket and drop its other owners, yet Publish still needs the object
  // afterwards.
  const auto self = shared_from_this();
  traversal_.OnPeerHeard();
  // Must precede the stream's OnPacket, which may move the state on from New. Only an accepted
  // socket is connected while its stream is still New, so an outgoing one keeps the identity it
  // was given.
  if (packet.identity && stream_->State() == UtpState::New && IsConnected()) remote_identity_ = *packet.identity;
  stream_->OnPacket(packet, UtpClock::Now());
  Publish();
}

int UtpSocket::OnTick(uint32_t now) {
  const auto self = shared_from_this();
  if (EnforceLimits(now)) RunTraversal();
  // Messages held back earlier get another chance on each tick, even when no new data arrives.
  if (IsFramingHeldBack() && !OnStreamData()) CloseWithReason(UtpCloseReason::Closed);
  // Either step above may have closed the socket, and then the stream must not be ticked.
  if (IsClosed()) return kStopTicking;

  ReleaseParkedRequest();
  stream_->OnTick(UtpClock::Now());
  Publish();
  return IsClosed() ? kStopTicking : kKeepTicking;
}

void UtpSocket::SendMessageBytes(Bytes message) {
  // Rounds up: 3000 bytes make 3 packets, so the limiter is charged 3000 + 90 bytes. Resends are
  // not charged here.
  const size_t packets = (message.size() + kUtpMaxPayload - 1) / kUtpMaxPayload;
  LimiterAddUpload(message.size() + packets * kUtpHeaderSize);
  stream_->Send(message, UtpClock::Now());
  Publish();
}

bool UtpSocket::Deliver(ByteSpan bytes) {
  LimiterAddDownload(bytes.size());
  while (!bytes.empty()) {
    // The framer may take only part of the bytes. Framing what it has makes room for the rest; if
    // it takes nothing, or framing stops, the stream is told so by false.
    const size_t taken = framer_.Append(bytes);
    if (taken == 0 || !OnStreamData()) return false;
    bytes = bytes.subspan(taken);
  }
  return true;
}

bool UtpSocket::OnStreamData() { return FrameMessages() && !IsClosed(); }

void UtpSocket::SendDatagram(ByteSpan datagram) { CUtpSocketMgr::Instance().SendTo(datagram, remote_); }

bool UtpSocket::IsReadingHeldBack() const {
  // The budget applies only after the handshake, so that a busy download does not keep a new peer
  // from completing it.
  return IsFramingHeldBack() || (framer_.HasHandshake() && IsDownloadOverBudget());
}

uint32_t UtpSocket::DownloadLimit() const { return GetDownloadSpeedLimit(); }

void UtpSocket::Log(std::string_view line) { EngineLog().DebugA("%s", line); }

void UtpSocket::CloseForFault(Fault fault) {
  CloseWithReason(fault == Fault::NoHandshake ? UtpCloseReason::Timeout : UtpCloseReason::Closed);
}

void UtpSocket::CloseWithReason(UtpCloseReason reason) {
  const auto self = shared_from_this();
  // Before Open there is no stream to report the close, so OnClosed is called directly.
  if (stream_) {
    stream_->CloseWithReason(reason, UtpClock::Now());
  } else if (!IsClosed()) {
    OnClosed(reason);
  }
}

void UtpSocket::OnClosed(UtpCloseReason reason) {
  // The last figures are published first, so that they stay readable after the close. The socket
  // must also leave the manager's list, which holds bare pointers.
  if (stream_) Publish();
  CUtpSocketMgr::Instance().RemoveSocket(this);
  LeaveNetwork();
  ReportClose(static_cast<uint32_t>(reason), 0);
}
