#include "engine/peer/wire/tcp_peer_socket.h"

#include "engine/net/async_network.h"
#include "engine/net/bandwidth_limiter.h"
#include "engine/peer/wire/stream_scrambler.h"

namespace {

CAsyncNetwork& Network() { return CAsyncNetwork::Instance(); }

// No message is long enough for its length field to begin with the handshake's mark.
PeerMsgId OutgoingId(ByteSpan message) {
  return ParsePeerHandshake(message) ? PEER_MSG_HANDSHAKE : PeerMessageId(message);
}

}  // namespace

bool TcpPeerSocket::Connect(uint32_t ip, uint16_t port) {
  remote_ = NetworkAddress(ip, port);
  if (!Network().CreateSocket(this, 0, SOCK_STREAM)) return false;
  DisableLinger();
  SetBufferSize(SO_RCVBUF, SocketBufferSize());
  SetBufferSize(SO_SNDBUF, SocketBufferSize());
  if (Network().PostConnect(this, remote_)) return true;
  Close(/*through_network_thread=*/true);
  return false;
}

uint32_t TcpPeerSocket::GetIdleMs() const {
  const uint32_t last_receive_tick = last_receive_tick_;
  return last_receive_tick == 0 ? 0 : GetTickCount() - last_receive_tick;
}

void TcpPeerSocket::OnPostedConnect(const sockaddr_in& /*address*/) {
  Network().AddPendingConnection(this);
  if (Network().IsConnectLimitReached()) {
    SetConnectState(ConnectState::Waiting);
  } else {
    StartConnect();
  }
}

void TcpPeerSocket::StartConnect() {
  const auto self = shared_from_this();
  SetConnectState(ConnectState::Connecting);
  if (AsyncSocket::Connect(remote_)) return OnConnect(0);
  const int error = WSAGetLastError();
  if (error != WSAEWOULDBLOCK) CloseWithReason(TcpCloseReason::ConnectFailed, error);
}

void TcpPeerSocket::OnConnect(int error) {
  if (!IsConnecting()) return;
  const auto self = shared_from_this();
  SetConnectState(ConnectState::Connected);
  Network().RemovePendingConnection(this);
  Network().ScheduleConnections();
  if (error != 0) return CloseWithReason(TcpCloseReason::ConnectFailed, error);
  OnStreamOpened();
}

void TcpPeerSocket::OnClose(int error) {
  Network().RemovePendingConnection(this);
  SetConnectState(ConnectState::Closed);
  if (IsClosed()) return;
  // The notice can overtake data, and no read event follows it.
  const auto self = shared_from_this();
  peer_closed_ = true;
  peer_close_error_ = error;
  ReadStream();
}

void TcpPeerSocket::OnReceive(int error) {
  const auto self = shared_from_this();
  if (error != 0) return CloseWithReason(TcpCloseReason::ReceiveFailed, error);
  ReadStream();
}

void TcpPeerSocket::ReadStream() {
  bool may_read = true;
  while (ParseMessages()) {
    read_deferred_ = IsFramingHeldBack() || (framer_.HasHandshake() && IsDownloadOverBudget());
    if (read_deferred_ || !may_read || !ReadOnce()) return;
    may_read = peer_closed_;
  }
}

// True when bytes came.
bool TcpPeerSocket::ReadOnce() {
  last_receive_tick_ = GetTickCount();
  const std::span<uint8_t> room = framer_.FreeSpace();
  const int count = Receive(room.first(ClampReceiveSize(room.size())));
  if (count <= 0) {
    const int error = count == 0 ? 0 : WSAGetLastError();
    if (error != WSAEWOULDBLOCK) {
      CloseWithReason(TcpCloseReason::ReceiveFailed, error);
    } else if (peer_closed_) {
      CloseWithReason(TcpCloseReason::ReceiveFailed, peer_close_error_);
    }
    return false;
  }
  framer_.Commit(count);
  bytes_read_ += count;
  LimiterAddDownload(count);
  Network().TrafficStat().AddPeerReceived(TrafficKind::Tcp, /*useful=*/true, count);
  return true;
}

bool TcpPeerSocket::ParseMessages() {
  if (!FrameMessages()) CloseWithReason(TcpCloseReason::BadStream, 0);
  return !IsClosed();
}

void TcpPeerSocket::OnFramed(PeerMsgId id, size_t size) {
  Network().TrafficStat().AddMsgReceived(TrafficKind::Tcp, static_cast<uint8_t>(id), size);
}

void TcpPeerSocket::SendMessageBytes(Bytes message) {
  const PeerMsgId id = OutgoingId(message);
  Network().TrafficStat().AddMsgSent(TrafficKind::Tcp, id == PEER_MSG_PIECE, static_cast<uint8_t>(id), message.size());
  bytes_handed_over_ += message.size();

  if (scramble_) StreamScrambler::Scramble(message);
  send_buffer_.insert(send_buffer_.end(), message.begin(), message.end());
  WriteSendBuffer();
}

void TcpPeerSocket::OnSend(int error) {
  const auto self = shared_from_this();
  writable_ = true;
  if (error != 0) return CloseWithReason(TcpCloseReason::SendFailed, error);
  WriteSendBuffer();
}

// Only a write that would block brings the next writable event, so a partial one is followed by another.
void TcpPeerSocket::WriteSendBuffer() {
  while (writable_ && !send_buffer_.empty()) {
    const int count = AsyncSocket::Send(send_buffer_);
    if (count > 0) {
      LimiterAddUpload(count);
      Network().TrafficStat().AddPeerSent(TrafficKind::Tcp, /*useful=*/true, count);
      send_buffer_.erase(send_buffer_.begin(), send_buffer_.begin() + count);
      continue;
    }
    const int error = count == 0 ? 0 : WSAGetLastError();
    if (error != WSAEWOULDBLOCK) return CloseWithReason(TcpCloseReason::SendFailed, error);
    writable_ = false;
  }
  SetBufferedBytes(send_buffer_.size());
}

int TcpPeerSocket::OnTick(uint32_t now) {
  const auto self = shared_from_this();
  if (!EnforceLimits(now)) return kStopTicking;
  if (read_deferred_) ReadStream();
  if (IsClosed()) return kStopTicking;
  ReleaseParkedRequest();
  return kKeepTicking;
}

void TcpPeerSocket::CloseForFault(Fault fault) {
  if (fault == Fault::NoHandshake) {
    CloseWithReason(TcpCloseReason::ReceiveFailed, WSAETIMEDOUT);
  } else {
    CloseWithReason(TcpCloseReason::SendFailed, WSAENOBUFS);
  }
}

void TcpPeerSocket::CloseWithReason(TcpCloseReason reason, int system_error) {
  if (IsClosed()) return;
  LeaveNetwork();
  ReportClose(static_cast<uint32_t>(reason), system_error);
}
