#include "engine/net/async_socket.h"

#include <utility>

#include "common/encoding.h"
#include "engine/net/async_network.h"
#include "engine/net/async_socket_helper.h"
#include "engine/net/socket_layer.h"

namespace {

// Null stands for 0.0.0.0.
std::optional<uint32_t> ParseOptionalIp(const char* dotted_ip) {
  const std::optional<uint32_t> ip = dotted_ip ? ParseDottedIp(dotted_ip) : INADDR_ANY;
  if (!ip) WSASetLastError(WSAEINVAL);
  return ip;
}

}  // namespace

AsyncSocket::AsyncSocket() : serial_(CAsyncNetwork::NewSerial()) {}

AsyncSocket::~AsyncSocket() {
  if (registered_ || on_tick_list_ || IsOpen() || lookup_) {
    CAsyncNetwork& network = CAsyncNetwork::Instance();
    network.Run([&] {
      network.RemoveTickSocket(this);
      network.UnregisterSocket(this);
      AsyncSocket::Close();
    });
  }
  ClearLayers();
  DetachHelper();
}

bool AsyncSocket::AttachHelper() {
  // An idle socket may still hold the helper of a network thread that has ended since.
  if (!IsOpen() && !lookup_) helper_ = AsyncSocketHelper::ForCurrentThread();
  if (!helper_) WSASetLastError(WSANOTINITIALISED);
  return helper_ != nullptr;
}

void AsyncSocket::DetachHelper() { helper_.reset(); }

void AsyncSocket::AllocTableIndex() {
  if (table_index_ == kNoTableIndex) table_index_ = helper_->AddSocket(this).value_or(kNoTableIndex);
}

void AsyncSocket::FreeTableIndex() {
  if (table_index_ != kNoTableIndex) helper_->RemoveSocket(std::exchange(table_index_, kNoTableIndex));
}

bool AsyncSocket::TakeHandle(UniqueSocket handle) {
  if (!handle || !AttachHelper()) return false;
  handle_ = handle.Release();
  int type = SOCK_STREAM;
  int length = sizeof(type);
  GetSockOpt(SO_TYPE, &type, &length);
  is_datagram_ = type == SOCK_DGRAM;
  AllocTableIndex();
  return true;
}

bool AsyncSocket::OpenHandle(int type) { return TakeHandle(UniqueSocket{socket(AF_INET, type, 0)}); }

bool AsyncSocket::SelectOnHandle(long events) {
  if (table_index_ == kNoTableIndex) {
    WSASetLastError(IsOpen() ? WSAEMFILE : WSAENOTSOCK);
    return false;
  }
  const UINT message = AsyncSocketHelper::MessageOf(table_index_);
  return WSAAsyncSelect(handle_, helper_->Window(), message, events & ~kPostedReadEvent) == 0;
}

bool AsyncSocket::FailCreate() {
  const int error = create_error_ = WSAGetLastError();
  AsyncSocket::Close();
  WSASetLastError(error);
  return false;
}

bool AsyncSocket::Create(int local_port, int type, long events, const sockaddr_in* bind_address) {
  if (IsOpen()) {
    WSASetLastError(create_error_ = WSAEALREADY);
    return false;
  }
  if (!AttachHelper()) return FailCreate();
  if (first_layer_) return first_layer_->Create(local_port, type, events, bind_address);

  if (!OpenHandle(type) || !AsyncSelect(events)) return FailCreate();
  const bool bound = bind_address ? Bind(bind_address) : local_port == 0 || BindDotted(local_port, nullptr);
  return bound || FailCreate();
}

void AsyncSocket::Close() {
  if (first_layer_) {
    const LifeWatch alive = Watch();
    first_layer_->Close();
    if (!alive) return;
  }
  const UniqueSocket closed{Detach()};
  ClearLayers();
  CancelLookup();
}

bool AsyncSocket::Attach(SOCKET handle, long events) {
  if (handle == 0 || handle == INVALID_SOCKET || IsOpen() || !AttachHelper()) return false;
  return TakeHandle(UniqueSocket{handle}) && AsyncSelect(events);
}

SOCKET AsyncSocket::Detach() {
  FreeTableIndex();
  return handle_.exchange(INVALID_SOCKET);
}

bool AsyncSocket::AddLayer(SocketLayer* layer) {
  if (!layer || layer->GetOwner() || IsOpen()) return false;
  if (first_layer_) {
    last_layer_ = first_layer_->AddLayer(layer);
  } else {
    layer->Init(nullptr, this);
    first_layer_ = last_layer_ = layer;
  }
  return true;
}

void AsyncSocket::ClearLayers() {
  while (first_layer_) first_layer_->Unlink();
}

bool AsyncSocket::Accept(AsyncSocket& accepted, sockaddr_in* address) {
  return first_layer_ ? first_layer_->Accept(accepted, address) : AcceptOnHandle(accepted, address);
}

bool AsyncSocket::AcceptOnHandle(AsyncSocket& accepted, sockaddr_in* address) {
  if (accepted.IsOpen()) {
    WSASetLastError(WSAEALREADY);
    return false;
  }
  int length = sizeof(*address);
  return accepted.TakeHandle(UniqueSocket{accept(handle_, AsSockaddr(address), address ? &length : nullptr)});
}

bool AsyncSocket::Connect(const sockaddr_in& address) {
  if (first_layer_) return first_layer_->Connect(address);
  return connect(handle_, AsSockaddr(&address), sizeof(address)) == 0;
}

bool AsyncSocket::ConnectByName(const std::string& host, uint16_t port) {
  if (first_layer_) return first_layer_->ConnectByName(host, port);
  if (const std::optional<uint32_t> ip = ParseDottedIp(host)) return Connect(NetworkAddress(*ip, htons(port)));
  if (!StartLookup(host, port)) return false;
  WSASetLastError(WSAEWOULDBLOCK);
  return true;
}

int AsyncSocket::Receive(std::span<uint8_t> buffer, int flags) {
  if (first_layer_) return first_layer_->Receive(buffer, flags);
  return recv(handle_, reinterpret_cast<char*>(buffer.data()), buffer.size(), flags);
}

int AsyncSocket::ReceiveFrom(std::span<uint8_t> buffer, sockaddr_in* sender, int flags) {
  if (first_layer_) return first_layer_->Receive(buffer, flags);
  int length = sizeof(*sender);
  return recvfrom(handle_, reinterpret_cast<char*>(buffer.data()), buffer.size(), flags, AsSockaddr(sender),
                  sender ? &length : nullptr);
}

int AsyncSocket::Send(ByteSpan data, int flags) {
  if (first_layer_) return first_layer_->Send(data, flags);
  return send(handle_, AsText(data).data(), data.size(), flags);
}

int AsyncSocket::SendTo(ByteSpan data, uint16_t port, uint32_t ip, int flags) {
  if (first_layer_) return first_layer_->Send(data, flags);
  const sockaddr_in destination = HostAddress(ip, port);
  return sendto(handle_, AsText(data).data(), data.size(), flags, AsSockaddr(&destination), sizeof(destination));
}

int AsyncSocket::SendToDotted(ByteSpan data, uint16_t port, const char* dotted_ip, int flags) {
  if (first_layer_) return first_layer_->Send(data, flags);
  const std::optional<uint32_t> ip = ParseOptionalIp(dotted_ip);
  return ip ? SendTo(data, port, ntohl(*ip), flags) : SOCKET_ERROR;
}

bool AsyncSocket::Bind(const sockaddr_in* address) {
  const sockaddr_in local = address ? *address : HostAddress(INADDR_ANY, 0);
  return ::bind(handle_, AsSockaddr(&local), sizeof(local)) == 0;
}

bool AsyncSocket::BindDotted(uint16_t port, const char* dotted_ip) {
  const std::optional<uint32_t> ip = ParseOptionalIp(dotted_ip);
  if (!ip) return false;
  const sockaddr_in local = NetworkAddress(*ip, htons(port));
  return Bind(&local);
}

bool AsyncSocket::AsyncSelect(long events) {
  selected_events_ = events;
  // Layers need every event; the selection then only filters what they pass up.
  return first_layer_ || SelectOnHandle(events);
}

bool AsyncSocket::Listen(int backlog) {
  return first_layer_ ? first_layer_->Listen(backlog) : listen(handle_, backlog) == 0;
}

bool AsyncSocket::ShutDown(int how) { return first_layer_ ? first_layer_->ShutDown(how) : shutdown(handle_, how) == 0; }

bool AsyncSocket::GetPeerName(sockaddr_in* address) {
  if (first_layer_) return first_layer_->GetPeerName(address);
  int length = sizeof(*address);
  return getpeername(handle_, AsSockaddr(address), &length) == 0;
}

bool AsyncSocket::GetSockName(sockaddr_in* address) const {
  int length = sizeof(*address);
  return getsockname(handle_, AsSockaddr(address), &length) == 0;
}

bool AsyncSocket::SetSockOpt(int option, const void* value, int length, int level) {
  return setsockopt(handle_, level, option, static_cast<const char*>(value), length) == 0;
}

bool AsyncSocket::GetSockOpt(int option, void* value, int* length, int level) const {
  return getsockopt(handle_, level, option, static_cast<char*>(value), length) == 0;
}

bool AsyncSocket::IOCtl(long command, u_long* argument) { return ioctlsocket(handle_, command, argument) == 0; }

bool AsyncSocket::DisableLinger() {
  const linger off{};
  return SetSockOpt(SO_LINGER, &off, sizeof(off));
}

bool AsyncSocket::AsyncGetHostByName(const std::wstring& host) { return StartLookup(ToAnsi(host), std::nullopt); }

bool AsyncSocket::StartLookup(const std::string& host, std::optional<uint16_t> connect_port) {
  CancelLookup();
  if (!AttachHelper()) return false;
  connect_port_ = connect_port;
  lookup_ = helper_->StartLookup(this, host);
  return lookup_ != nullptr;
}

void AsyncSocket::CancelLookup() {
  if (lookup_) helper_->CancelLookup(std::exchange(lookup_, nullptr));
}

void AsyncSocket::OnLookupEnded(int error, std::span<const uint32_t> addresses) {
  lookup_ = nullptr;
  if (!connect_port_) return OnHostResolved(error, addresses);
  if (last_layer_) return ConnectBelowLayers(error, addresses);
  if (error != 0) return OnConnect(error);

  const LifeWatch alive = Watch();
  if (Connect(NetworkAddress(addresses.front(), htons(*connect_port_))) || !alive) return;
  if (const int connect_error = WSAGetLastError(); connect_error != WSAEWOULDBLOCK) OnConnect(connect_error);
}

// The lookup was the last layer's: the handle connects, and Winsock's FD_CONNECT, or a failure raised here, goes up
// through every layer.
void AsyncSocket::ConnectBelowLayers(int error, std::span<const uint32_t> addresses) {
  if (error == 0) {
    const sockaddr_in address = NetworkAddress(addresses.front(), htons(*connect_port_));
    const bool connected = connect(handle_, AsSockaddr(&address), sizeof(address)) == 0;
    if (connected || WSAGetLastError() == WSAEWOULDBLOCK) return;
    error = WSAGetLastError();
  } else {
    // To the layers, a name that does not resolve is an invalid argument.
    error = WSAEINVAL;
  }
  last_layer_->OnEvent(FD_CONNECT, error);
}

bool AsyncSocket::PostSocketEvent(long event) {
  if (table_index_ == kNoTableIndex) return false;
  return helper_->PostEvent(table_index_, handle_, event, first_layer_ != nullptr);
}

HWND AsyncSocket::GetHelperWindow() const { return helper_ ? helper_->Window() : nullptr; }

void AsyncSocket::OnWinsockEvent(long event, int error) {
  // Datagram sockets are exempt: an empty datagram has to be read too, or no further FD_READ would ever come.
  if (event == FD_READ && error == 0 && !is_datagram_) {
    u_long waiting = 0;
    if (!IOCtl(FIONREAD, &waiting)) {
      error = WSAGetLastError();
    } else if (waiting == 0) {
      return;
    }
  }
  if (last_layer_) {
    last_layer_->OnEvent(event, error);
  } else {
    DeliverEvent(event, error);
  }
}

void AsyncSocket::DeliverEvent(long event, int error) {
  switch (event) {
    case FD_READ:
    case kPostedReadEvent:
      return OnReceive(error);
    case FD_WRITE:
      return OnSend(error);
    case FD_ACCEPT:
      return OnAccept(error);
    case FD_CONNECT:
      return OnConnect(error);
    case FD_CLOSE:
      return OnClose(error);
  }
}

void AsyncSocket::DeliverSelectedEvent(long event, int error) {
  if (selected_events_ & event) DeliverEvent(event, error);
}
