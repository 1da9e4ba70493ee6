#include "engine/peer/nat/port_listener.h"

#include <process.h>

#include <utility>

#include "engine/core/config/engine_config.h"
#include "engine/core/log/engine_log.h"
#include "engine/core/util/ip_address.h"
#include "engine/core/util/random.h"
#include "engine/net/async_network.h"
#include "engine/peer/nat/nat_type.h"

namespace {

constexpr int kBacklog = 5;
constexpr int kRetries = 5;
constexpr uint16_t kFirstLanPort = 10000;

}  // namespace

bool TcpListenSocket::Listen(TcpAcceptHandler* owner, uint16_t port) {
  owner_ = owner;
  if (CAsyncNetwork::Instance().CreateSocket(this, port, SOCK_STREAM)) return AsyncSocket::Listen(kBacklog);
  WSASetLastError(GetCreateError());
  return false;
}

void TcpListenSocket::Close() { CAsyncNetwork::Instance().CloseSocket(this); }

void TcpListenSocket::OnAccept(int /*error*/) {
  std::unique_ptr<AsyncSocket> socket = owner_ ? owner_->NewTcpSocket() : nullptr;
  if (!socket) {
    // Only an accept brings the next FD_ACCEPT.
    AsyncSocket refused;
    Accept(refused);
    return;
  }
  sockaddr_in peer{};
  if (!Accept(*socket, &peer)) return;
  EngineLog().Info(L"tcp accept from %s:%d ", DottedIp(peer), HostPort(peer));
  if (peer.sin_addr.s_addr == INADDR_ANY) socket->GetPeerName(&peer);
  // Before the hand-over, after which the socket may be gone. No event arrives until this call has returned.
  if (socket->AsyncSelect(FD_READ | FD_WRITE | FD_CLOSE)) owner_->OnTcpAccepted(std::move(socket), peer);
}

CPortListener& CPortListener::Instance() {
  // Never destroyed: a process may exit while the network and UPnP threads still run.
  static CPortListener& listener = *new CPortListener;
  return listener;
}

bool CPortListener::TcpListening() {
  if (socket_) return true;

  const bool reachable = EngineNatType == NatType::Open && ListenOnFreePort(EngineSettings.tcp_port);
  // The hosts behind one router each ask it for a port of their own.
  const uint16_t lan_port = kFirstLanPort + (ntohl(EngineLanIp) & 0xFF);
  if (!reachable && ListenOnFreePort(lan_port) && EngineSettings.upnp) {
    upnp_thread_.Reset(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, UpnpThread, this, 0, nullptr)));
  }
  EngineLog().Info(L"[TcpListening] Port %u, NatType %d", EngineListenPort.load(), EngineNatType.load());
  return socket_ != nullptr;
}

bool CPortListener::ListenOnFreePort(uint16_t preferred) {
  EngineListenPort = preferred;
  for (int attempt = 0; attempt <= kRetries; ++attempt) {
    auto socket = std::make_unique<TcpListenSocket>();
    if (socket->Listen(this, EngineListenPort)) {
      socket_ = std::move(socket);
      return true;
    }
    EngineLog().Info(L"[TcpListening] Err: %d", WSAGetLastError());
    socket->Close();
    EngineListenPort = RandomPort();
  }
  return false;
}

void CPortListener::Stop() {
  if (socket_) std::exchange(socket_, nullptr)->Close();
  if (!upnp_thread_) return;
  mapper_.Cancel();
  WaitForSingleObject(upnp_thread_.Get(), INFINITE);
  upnp_thread_.Reset();
  // The mappings are still to be removed.
  mapper_.Resume();
}

bool CPortListener::MapTcpPort(uint16_t internal_port, uint16_t external_port) {
  const PortMappingRecord mapping{internal_port, external_port, PortProtocol::Tcp, "TCP Port"};
  return mapper_.AddNatPortMapping(mapping, /*try_other_ports=*/false) == UpnpResult::Ok;
}

unsigned __stdcall CPortListener::UpnpThread(void* listener) {
  CPortListener& self = *static_cast<CPortListener*>(listener);
  const uint16_t port = EngineListenPort;
  if (!self.MapTcpPort(port, port)) return 0;
  EngineNatType = NatType::Open;
  EngineLog().Info(L"[UPnp] is Open :NatType:%d, port: %d", NatType::Open, port);
  if (self.on_mapped_) self.on_mapped_();
  return 0;
}

std::unique_ptr<AsyncSocket> CPortListener::NewTcpSocket() {
  TcpAcceptHandler* const handler = peer_handler_;
  return handler ? handler->NewTcpSocket() : nullptr;
}

void CPortListener::OnTcpAccepted(std::unique_ptr<AsyncSocket> socket, const sockaddr_in& peer) {
  if (TcpAcceptHandler* handler = peer_handler_) handler->OnTcpAccepted(std::move(socket), peer);
}
