#include "engine/net/socket_layer.h"

#include <utility>

#include "engine/core/util/ip_address.h"

void SocketLayer::Init(SocketLayer* previous, AsyncSocket* owner) {
  owner_ = owner;
  previous_ = previous;
  next_ = nullptr;
  state_ = LayerState::NoSocket;
  pending_error_ = 0;
}

SocketLayer* SocketLayer::AddLayer(SocketLayer* layer) {
  SocketLayer* last = this;
  while (last->next_) last = last->next_;
  layer->Init(last, owner_);
  return last->next_ = layer;
}

void SocketLayer::Unlink() {
  if (!owner_) return;
  (previous_ ? previous_->next_ : owner_->first_layer_) = next_;
  (next_ ? next_->previous_ : owner_->last_layer_) = previous_;
  owner_ = nullptr;
  previous_ = next_ = nullptr;
}

void SocketLayer::SetLayerState(LayerState state) {
  const LayerState old = std::exchange(state_, state);
  if (old != state) NotifyOwner(LayerNotice::StateChanged, static_cast<int>(state), static_cast<int>(old));
}

int SocketLayer::NotifyOwner(LayerNotice kind, int value, int64_t value2) {
  if (!owner_) return 0;
  const int error = WSAGetLastError();
  const int result = owner_->OnLayerCallback(this, kind, value, value2);
  WSASetLastError(error);
  return result;
}

void SocketLayer::PassUp(long event, EventHandler handler, int error) {
  if (previous_) {
    // Events that Winsock sends enter the last layer only, so the others learn here that they are connected.
    if (event == FD_CONNECT && previous_->state_ == LayerState::Connecting) {
      previous_->OnEvent(event, error);
    } else {
      (previous_->*handler)(error);
    }
  } else if (owner_) {
    owner_->DeliverSelectedEvent(event, error);
  }
}

int SocketLayer::OnEvent(long event, int error) {
  if (pending_error_ != 0) return pending_error_;
  pending_error_ = error;
  switch (event) {
    case FD_CONNECT:
      Advance(LayerState::Connecting, LayerState::Connected, &SocketLayer::OnConnect, error);
      break;
    case FD_ACCEPT:
      Advance(LayerState::Listening, LayerState::Connected, &SocketLayer::OnAccept, error);
      break;
    case FD_READ:
    case kPostedReadEvent:
      Advance(LayerState::Connected, LayerState::Connected, &SocketLayer::OnReceive, error);
      break;
    case FD_WRITE:
      Advance(LayerState::Connected, LayerState::Connected, &SocketLayer::OnSend, error);
      break;
    case FD_CLOSE:
      Advance(LayerState::Connected, LayerState::Closed, &SocketLayer::OnClose, error);
      break;
  }
  return 0;
}

void SocketLayer::Advance(LayerState required, LayerState next, EventHandler handler, int error) {
  if (state_ != required) return;
  const LifeWatch alive = Watch();
  SetLayerState(error != 0 ? LayerState::Aborted : next);
  if (alive && owner_) (this->*handler)(error);
}

bool SocketLayer::RaiseEvent(long event, int error, bool to_previous) {
  if (Handle() == INVALID_SOCKET) return false;
  const LifeWatch alive = Watch();
  if (error != 0 && (event == FD_CLOSE || event == FD_CONNECT)) {
    pending_error_ = error;
    SetLayerState(LayerState::Aborted);
  } else if (event == FD_CLOSE) {
    SetLayerState(LayerState::Closed);
  }
  if (!alive || Handle() == INVALID_SOCKET) return false;

  if (SocketLayer* target = to_previous ? previous_ : this) {
    target->OnEvent(event, error);
  } else {
    owner_->DeliverSelectedEvent(event, error);
  }
  return true;
}

bool SocketLayer::CreateNext(int local_port, int type, long events, const sockaddr_in* bind_address) {
  const LifeWatch alive = Watch();
  const bool created =
      next_ ? next_->Create(local_port, type, events, bind_address) : CreateHandle(type, events, bind_address);
  if (created && alive) SetLayerState(LayerState::Unconnected);
  return created;
}

bool SocketLayer::CreateHandle(int type, long events, const sockaddr_in* bind_address) {
  if (!owner_) return false;
  owner_->selected_events_ = events;
  if (owner_->OpenHandle(type) && owner_->SelectOnHandle(kAllSocketEvents) && owner_->Bind(bind_address)) return true;
  return owner_->FailCreate();
}

void SocketLayer::CloseNext() {
  const LifeWatch alive = Watch();
  SetLayerState(LayerState::NoSocket);
  if (alive && next_) next_->Close();
}

bool SocketLayer::ConnectNext(const sockaddr_in& address) {
  const LifeWatch alive = Watch();
  const bool connected =
      next_ ? next_->Connect(address) : connect(Handle(), AsSockaddr(&address), sizeof(address)) == 0;
  return alive ? EnterConnecting(connected) : connected;
}

bool SocketLayer::ConnectNextByName(const std::string& host, uint16_t port) {
  if (next_) {
    const LifeWatch alive = Watch();
    const bool connected = next_->ConnectByName(host, port);
    return alive ? EnterConnecting(connected) : connected;
  }
  if (const std::optional<uint32_t> dotted = ParseDottedIp(host))
    return ConnectNext(NetworkAddress(*dotted, htons(port)));
  // A lookup that waited here would hold every socket of the thread. The socket connects its handle when the answer
  // comes (AsyncSocket::OnLookupEnded), and the layers learn of it as of any other connect.
  if (!owner_ || !owner_->StartLookup(host, port)) {
    WSASetLastError(WSAEINVAL);
    return false;
  }
  WSASetLastError(WSAEWOULDBLOCK);
  return EnterConnecting(false);
}

bool SocketLayer::EnterConnecting(bool connected) {
  if (owner_ && (connected || WSAGetLastError() == WSAEWOULDBLOCK)) SetLayerState(LayerState::Connecting);
  return connected;
}

bool SocketLayer::ListenNext(int backlog) {
  const LifeWatch alive = Watch();
  const bool listening = next_ ? next_->Listen(backlog) : listen(Handle(), backlog) == 0;
  if (listening && alive) SetLayerState(LayerState::Listening);
  return listening;
}

bool SocketLayer::AcceptNext(AsyncSocket& accepted, sockaddr_in* address) {
  if (next_) return next_->Accept(accepted, address);
  return owner_ && owner_->AcceptOnHandle(accepted, address);
}

bool SocketLayer::GetPeerNameNext(sockaddr_in* address) {
  if (next_) return next_->GetPeerName(address);
  int length = sizeof(*address);
  return getpeername(Handle(), AsSockaddr(address), &length) == 0;
}

bool SocketLayer::CanTransfer() const {
  if (pending_error_ != 0) {
    WSASetLastError(pending_error_);
  } else if (state_ == LayerState::NoSocket) {
    WSASetLastError(WSAENOTSOCK);
  } else if (state_ < LayerState::Connected) {
    WSASetLastError(WSAENOTCONN);
  } else {
    return true;
  }
  return false;
}

int SocketLayer::ReceiveNext(std::span<uint8_t> buffer, int flags) {
  if (!CanTransfer()) return SOCKET_ERROR;
  if (next_) return next_->Receive(buffer, flags);
  return recv(Handle(), reinterpret_cast<char*>(buffer.data()), buffer.size(), flags);
}

int SocketLayer::SendNext(ByteSpan data, int flags) {
  if (!CanTransfer()) return SOCKET_ERROR;
  return next_ ? next_->Send(data, flags) : send(Handle(), AsText(data).data(), data.size(), flags);
}

bool SocketLayer::ShutDownNext(int how) {
  if (!CanTransfer()) return false;
  return next_ ? next_->ShutDown(how) : shutdown(Handle(), how) == 0;
}
