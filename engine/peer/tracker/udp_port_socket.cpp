#include "engine/peer/tracker/udp_port_socket.h"

#include "engine/core/log/engine_log.h"

namespace {

constexpr int kPortsToTry = 5;
// Room for the bursts of uTP traffic that arrive while the network thread is busy.
constexpr int kSocketBufferSize = 0x80000;

}  // namespace

bool UdpPortSocket::UdpListening(uint16_t server_port, uint16_t local_port) {
  server_port_ = server_port;
  for (int i = 0; i < kPortsToTry && !IsOpen(); ++i) {
    const uint16_t port = local_port + i;
    if (Open(port)) {
      EngineLog().Info(L"[UdpListening] Port %u", port);
    } else {
      EngineLog().Error(L"[UdpListening] Err: %d ", GetCreateError());
    }
  }
  if (!IsOpen()) return false;
  SetBufferSize(SO_SNDBUF, kSocketBufferSize);
  SetBufferSize(SO_RCVBUF, kSocketBufferSize);
  return true;
}

void UdpPortSocket::SetServer(uint32_t ip, uint16_t port) {
  server_ip_ = ip;
  server_port_ = port;
}

int UdpPortSocket::SendToServer(ByteSpan data) {
  return server_ip_ == kNoServer ? 0 : SendTo(data, server_port_, server_ip_);
}
