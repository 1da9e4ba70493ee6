#include "engine/peer/wire/peer_transports.h"

#include <memory>
#include <utility>

#include "engine/net/async_network.h"
#include "engine/peer/nat/port_listener.h"
#include "engine/peer/tracker/tracker.h"
#include "engine/peer/utp/utp_socket_mgr.h"
#include "engine/peer/wire/tcp_peer_socket.h"

namespace {

class PeerEntrance final : public TcpAcceptHandler, public UtpReceiver {
 public:
  std::unique_ptr<AsyncSocket> NewTcpSocket() override { return std::make_unique<TcpPeerSocket>(); }

  void OnTcpAccepted(std::unique_ptr<AsyncSocket> socket, const sockaddr_in& peer) override {
    const std::shared_ptr<TcpPeerSocket> transport{static_cast<TcpPeerSocket*>(socket.release())};
    transport->Accept(peer.sin_addr.s_addr, peer.sin_port);
  }

  void OnUtpDatagram(ByteSpan datagram, const sockaddr_in& sender) override {
    CUtpSocketMgr::Instance().OnDatagram(datagram, sender);
  }

  void OnPassiveConnectAck(uint32_t sequence, uint8_t /*result*/) override {
    CUtpSocketMgr::Instance().AckPassiveConnect(sequence);
  }
};

PeerEntrance g_entrance;

}  // namespace

void StartPeerTransports() {
  CPortListener::Instance().SetPeerHandler(&g_entrance);
  CTracker::Instance().SetUtpReceiver(&g_entrance);
}

void StopPeerTransports() {
  CPortListener::Instance().SetPeerHandler(nullptr);
  CTracker::Instance().SetUtpReceiver(nullptr);
  CAsyncNetwork::Instance().Run(PeerSocket::CloseUnclaimed);
}
