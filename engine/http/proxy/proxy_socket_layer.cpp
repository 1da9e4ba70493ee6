#include "engine/http/proxy/proxy_socket_layer.h"

#include <bit>

namespace {

SocksAddress ToSocksAddress(const sockaddr_in& address) {
  return {std::bit_cast<std::array<uint8_t, 4>>(address.sin_addr.s_addr), HostPort(address)};
}

bool FailWith(int socket_error) {
  WSASetLastError(socket_error);
  return false;
}

}  // namespace

sockaddr_in ProxySocketLayer::BoundAddress(int64_t parameter) {
  return HostAddress(static_cast<uint32_t>(parameter >> 16), static_cast<uint16_t>(parameter));
}

void ProxySocketLayer::SetProxyAuth(ProxyLayerKind kind, std::string host, uint16_t port, std::string user,
                                    std::string password) {
  proxy_host_ = std::move(host);
  proxy_port_ = port;
  request_ = {.kind = kind, .user = std::move(user), .password = std::move(password)};
}

bool ProxySocketLayer::Connect(const sockaddr_in& address) {
  if (request_.kind == ProxyLayerKind::None) return ConnectNext(address);
  request_.target = ToSocksAddress(address);
  request_.target_name.clear();
  return ConnectToProxy(Mode::Connect);
}

bool ProxySocketLayer::ConnectByName(const std::string& host, uint16_t port) {
  if (request_.kind == ProxyLayerKind::None) return ConnectNextByName(host, port);
  const std::optional<uint32_t> ip = ParseDottedIp(host);
  if (!ip && request_.kind == ProxyLayerKind::Socks4) {
    NotifyOwner(LayerNotice::Error, static_cast<int>(ProxyLayerError::NameNotSupported), 0);
    return FailWith(WSAEINVAL);
  }
  request_.target = ToSocksAddress(NetworkAddress(ip.value_or(0), htons(port)));
  request_.target_name = host;
  return ConnectToProxy(Mode::Connect);
}

bool ProxySocketLayer::Listen(int backlog) {
  if (request_.kind == ProxyLayerKind::None) return ListenNext(backlog);
  if (request_.kind == ProxyLayerKind::Http) return FailWith(WSAEOPNOTSUPP);
  return ConnectToProxy(Mode::Listen) || WSAGetLastError() == WSAEWOULDBLOCK;
}

bool ProxySocketLayer::ConnectToProxy(Mode mode) {
  mode_ = mode;
  request_.command = mode == Mode::Listen ? SocksRequest::Command::Bind : SocksRequest::Command::Connect;
  // Even when the proxy is reached at once, the target is not.
  if (ConnectNextByName(proxy_host_, proxy_port_)) return FailWith(WSAEWOULDBLOCK);
  const int error = WSAGetLastError();
  if (error == WSAEWOULDBLOCK) return false;
  EndHandshake();
  NotifyOwner(LayerNotice::Error, static_cast<int>(ProxyLayerError::ConnectFailed), error);
  return false;
}

bool ProxySocketLayer::Accept(AsyncSocket& accepted, sockaddr_in* address) {
  if (request_.kind == ProxyLayerKind::None) return AcceptNext(accepted, address);
  if (IsHandshaking()) return false;
  if (GetLayerState() != LayerState::Connected) return FailWith(WSAENOTCONN);
  if (address && !GetPeerNameNext(address)) return false;
  if (&accepted == GetOwner()) return true;
  return accepted.IsOpen() ? FailWith(WSAEALREADY) : accepted.Attach(GetOwner()->Detach(), kAllSocketEvents);
}

bool ProxySocketLayer::GetPeerName(sockaddr_in* address) {
  if (request_.kind == ProxyLayerKind::None) return GetPeerNameNext(address);
  if (GetLayerState() == LayerState::NoSocket) return FailWith(WSAENOTSOCK);
  const SocksAddress& target = request_.target;
  if (GetLayerState() != LayerState::Connected || !target.HasIp() || target.port == 0) return FailWith(WSAENOTCONN);
  if (!GetPeerNameNext(address)) return false;
  *address = NetworkAddress(std::bit_cast<uint32_t>(target.ip), htons(target.port));
  return true;
}

// Sets the last error when it is.
bool ProxySocketLayer::IsHandshaking() const {
  if (mode_ != Mode::PassThrough) WSASetLastError(WSAEWOULDBLOCK);
  return mode_ != Mode::PassThrough;
}

int ProxySocketLayer::Receive(std::span<uint8_t> buffer, int flags) {
  return IsHandshaking() ? SOCKET_ERROR : ReceiveNext(buffer, flags);
}

int ProxySocketLayer::Send(ByteSpan data, int flags) { return IsHandshaking() ? SOCKET_ERROR : SendNext(data, flags); }

void ProxySocketLayer::Close() {
  EndHandshake();
  SetProxy(request_.kind, {}, 0);
  CloseNext();
}

void ProxySocketLayer::OnConnect(int error) {
  if (request_.kind == ProxyLayerKind::None) return SocketLayer::OnConnect(error);
  if (mode_ == Mode::PassThrough || handshake_) return;
  if (error != 0) return Fail(ProxyLayerError::ConnectFailed, error);
  if (request_.kind == ProxyLayerKind::Http) return Finish();
  Perform(handshake_.emplace(request_).Start());
}

void ProxySocketLayer::OnReceive(int error) {
  if (mode_ == Mode::PassThrough || error != 0) return SocketLayer::OnReceive(error);
  ReadReplies();
}

void ProxySocketLayer::OnClose(int error) {
  if (mode_ == Mode::PassThrough) return SocketLayer::OnClose(error);
  // A proxy closes right after a refusal, and the refusal says more than the close.
  const LifeWatch alive = Watch();
  ReadReplies();
  if (!alive) return;
  if (mode_ != Mode::PassThrough) return Fail(ProxyLayerError::BadReply, error != 0 ? error : WSAECONNABORTED);
  if (GetLayerState() == LayerState::Closed) SocketLayer::OnClose(error);
}

void ProxySocketLayer::ReadReplies() {
  const LifeWatch alive = Watch();
  while (alive && handshake_) {
    Bytes part(handshake_->Wanted());
    const int count = ReceiveNext(part);
    if (count == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK) {
      return Fail(ProxyLayerError::BadReply, WSAGetLastError());
    }
    if (count <= 0) return;
    Perform(handshake_->Feed(ByteSpan{part}.first(count)));
  }
}

void ProxySocketLayer::Perform(const SocksStep& step) {
  if (step.error) return Fail(*step.error);
  if (step.done) return Finish();
  if (step.bound) return ReportBound(*step.bound);
  if (step.send.empty()) return;

  const int sent = SendNext(step.send);
  if (sent == static_cast<int>(step.send.size())) return;
  const bool refused = sent == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK;
  Fail(ProxyLayerError::BadReply, refused ? WSAGetLastError() : WSAECONNABORTED);
}

void ProxySocketLayer::ReportBound(SocksAddress address) {
  sockaddr_in proxy{};
  if (!address.HasIp() && GetPeerNameNext(&proxy)) address.ip = ToSocksAddress(proxy).ip;
  const int64_t parameter = int64_t{ByteReader{address.ip}.U32Be()} << 16 | address.port;
  NotifyOwner(LayerNotice::Error, static_cast<int>(ProxyLayerError::Bound), parameter);
}

void ProxySocketLayer::Finish() {
  const LifeWatch alive = Watch();
  RaiseEvent(EndHandshake(), 0, true);
  // Winsock said so once, during the handshake, and will not say it again.
  if (alive) RaiseEvent(FD_WRITE, 0, true);
}

void ProxySocketLayer::Fail(ProxyLayerError code, int socket_error) {
  const LifeWatch alive = Watch();
  const long event = EndHandshake();
  SetLayerState(LayerState::Aborted);
  if (alive) NotifyOwner(LayerNotice::Error, static_cast<int>(code), socket_error);
  if (alive) RaiseEvent(event, socket_error, true);
}

// Gives the event that the owner is waiting for.
long ProxySocketLayer::EndHandshake() {
  handshake_.reset();
  return std::exchange(mode_, Mode::PassThrough) == Mode::Listen ? FD_ACCEPT : FD_CONNECT;
}
