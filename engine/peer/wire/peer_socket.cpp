#include "engine/peer/wire/peer_socket.h"

#include <list>
#include <utility>

#include "engine/core/queue/task_queue.h"
#include "engine/net/async_network.h"
#include "engine/net/bandwidth_limiter.h"
#include "engine/peer/wire/peer_conn.h"

namespace {

constexpr size_t kMaxParkedRequests = 256;

using SocketList = std::list<std::shared_ptr<PeerSocket>>;

// Oldest first. Never destroyed, as the network thread may still run when the process exits.
SocketList& Unclaimed(PeerProtocol protocol) {
  static SocketList& tcp = *new SocketList;
  static SocketList& utp = *new SocketList;
  return protocol == PeerProtocol::Tcp ? tcp : utp;
}

void CloseOldest(SocketList& sockets) {
  const std::shared_ptr<PeerSocket> oldest = sockets.front();
  sockets.pop_front();
  oldest->Close(/*through_network_thread=*/false);
}

}  // namespace

PeerSocket::PeerSocket(PeerProtocol protocol, CPeerConn* connection)
    : framer_(protocol), protocol_(protocol), connection_(connection) {}

void PeerSocket::CloseUnclaimed() {
  for (const PeerProtocol protocol : {PeerProtocol::Tcp, PeerProtocol::Utp}) {
    while (!Unclaimed(protocol).empty()) CloseOldest(Unclaimed(protocol));
  }
}

void PeerSocket::Accept(uint32_t ip, uint16_t port) {
  remote_ = NetworkAddress(ip, port);
  accepted_ = true;
  opened_tick_ = GetTickCount();

  SocketList& unclaimed = Unclaimed(protocol_);
  if (unclaimed.size() >= kMaxUnclaimed) CloseOldest(unclaimed);
  unclaimed.push_back(shared_from_this());
  CAsyncNetwork::Instance().RegisterSocket(this);
  CAsyncNetwork::Instance().AddTickSocket(this);
}

void PeerSocket::LeaveUnclaimed() {
  Unclaimed(protocol_).remove_if([this](const auto& socket) { return socket.get() == this; });
}

void PeerSocket::Close(bool through_network_thread) {
  const auto close = [this, self = shared_from_this()] {
    if (!closed_) CloseForEngine();
    connection_ = nullptr;
  };
  if (through_network_thread) {
    CAsyncNetwork::Instance().Run(close);
  } else {
    close();
  }
}

void PeerSocket::LeaveNetwork() {
  closed_ = true;
  CAsyncNetwork::Instance().CloseSocket(this);
  LeaveUnclaimed();
}

void PeerSocket::ReportClose(uint32_t reason, int system_error) {
  if (connection_) connection_->OnDisconnect(reason, system_error);
}

bool PeerSocket::Send(Bytes message) {
  const size_t size = message.size();
  posted_bytes_ += size;
  // Once a message is missing the peer would wait for it for ever, so nothing follows it and the next tick closes.
  if (!overloaded_ && GetUnsentBytes() <= kMaxUnsentPeerBytes && AddToOutbox(std::move(message))) return true;
  posted_bytes_ -= size;
  overloaded_ = true;
  return false;
}

bool PeerSocket::PostEvent(const PeerRequest& request) { return AddToOutbox(request); }

// One post announces all that waits. Windows queues no more than 10000 messages for a thread, and the answers to a
// flood of tiny requests must not crowd out the events of every other socket.
bool PeerSocket::AddToOutbox(OutboxItem item) {
  const std::lock_guard lock{outbox_mutex_};
  if (outbox_.empty() && !CAsyncNetwork::Instance().PostSend(this, {})) return false;
  outbox_.push_back(std::move(item));
  return true;
}

std::vector<PeerSocket::OutboxItem> PeerSocket::TakeOutbox() {
  const std::lock_guard lock{outbox_mutex_};
  return std::exchange(outbox_, {});
}

void PeerSocket::OnPostedSend(Bytes /*data*/, int /*flag*/) {
  const auto self = shared_from_this();
  for (OutboxItem& item : TakeOutbox()) {
    if (closed_) return;
    if (Bytes* message = std::get_if<Bytes>(&item)) {
      posted_bytes_ -= message->size();
      SendMessageBytes(std::move(*message));
    } else if (parked_.size() < kMaxParkedRequests) {
      parked_.push_back(std::get<PeerRequest>(item));
    } else {
      CloseForFault(Fault::Overloaded);
    }
  }
}

void PeerSocket::ReleaseParkedRequest() {
  if (parked_.empty() || !connection_ || IsUploadOverBudget()) return;
  connection_->OnParkedRequest(parked_.front());
  parked_.pop_front();
}

void PeerSocket::OnStreamOpened() {
  opened_tick_ = GetTickCount();
  if (connection_) connection_->OnConnected();
}

bool PeerSocket::EnforceLimits(uint32_t now) {
  // Signed, because the socket may have been opened since the tick read the clock.
  const bool is_overdue = opened_tick_ && static_cast<int32_t>(now - *opened_tick_) >= int32_t{kHandshakeTimeoutMs};
  if (overloaded_) {
    CloseForFault(Fault::Overloaded);
  } else if (is_overdue && !framer_.HasHandshake()) {
    CloseForFault(Fault::NoHandshake);
  }
  return !closed_;
}

bool PeerSocket::FrameMessages() {
  while (!closed_) {
    framing_held_back_ = framer_.HasHandshake() && !connection_->IsReadyForMessage();
    if (framing_held_back_) break;

    const PeerFramer::Frame frame = framer_.Next(IsScrambling());
    switch (frame.kind) {
      case PeerFramer::Kind::Incomplete:
        return true;
      case PeerFramer::Kind::Broken:
        return false;
      case PeerFramer::Kind::Handshake:
        OnFramed(PEER_MSG_HANDSHAKE, frame.bytes.size());
        if (!TakeHandshake(*ParsePeerHandshake(frame.bytes))) return false;
        break;
      case PeerFramer::Kind::Message:
        OnFramed(PeerMessageId(frame.bytes), frame.bytes.size());
        // Over TCP a malformed message is passed over.
        if (!connection_->OnMessage(frame.bytes) && protocol_ == PeerProtocol::Utp) return false;
        break;
    }
  }
  return true;
}

bool PeerSocket::TakeHandshake(const PeerHandshake& handshake) {
  return connection_ ? connection_->OnHandshake(handshake) : HandOverToTask(handshake);
}

bool PeerSocket::HandOverToTask(const PeerHandshake& handshake) {
  const auto connection = std::make_shared<CPeerConn>();
  connection->SetPeer(remote_.sin_addr.s_addr, remote_.sin_port, NatType::Untested, PeerIdVersion(handshake.peer_id),
                      handshake.peer_id);
  connection->SetTask(0, 0, handshake.info_hash);
  connection->SetTransport(shared_from_this());
  connection_ = connection.get();
  LeaveUnclaimed();
  return TaskQueue::PostMsg({.type = EVT_PEER_INCOMING,
                             .p3 = handshake.info_hash.size(),
                             .data2 = Payload{ByteSpan{handshake.info_hash}},
                             .attachment = connection});
}
