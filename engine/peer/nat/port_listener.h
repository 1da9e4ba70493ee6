// The TCP port on which other engines reach this one, and its mapping on the router. Network thread only, unless said
// otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "common/unique_handle.h"
#include "engine/net/async_socket.h"
#include "engine/peer/nat/upnp_mapper.h"

// In host order. The UDP port asks for the same number. Any thread may read it.
inline std::atomic<uint16_t> EngineListenPort = 0;

// Takes incoming connections.
class TcpAcceptHandler {
 public:
  // A socket without a handle to accept into. Null refuses the connection.
  virtual std::unique_ptr<AsyncSocket> NewTcpSocket() = 0;
  // That same socket, connected and with its read, write and close events selected. It is not yet registered with the
  // network thread.
  virtual void OnTcpAccepted(std::unique_ptr<AsyncSocket> socket, const sockaddr_in& peer) = 0;

 protected:
  ~TcpAcceptHandler() = default;
};

class TcpListenSocket final : public AsyncSocket {
 public:
  // After a failure WSAGetLastError tells why.
  bool Listen(TcpAcceptHandler* owner, uint16_t port);
  // Through the network thread.
  void Close() override;

  void OnAccept(int error) override;

 private:
  TcpAcceptHandler* owner_ = nullptr;
};

class CPortListener final : private TcpAcceptHandler {
 public:
  static CPortListener& Instance();

  // The peer transport that gets the connections; without one they are dropped. From any thread, before listening.
  void SetPeerHandler(TcpAcceptHandler* handler) { peer_handler_ = handler; }
  // Runs on the UPnP thread once the router forwards the port. It must not wait for the network thread.
  void SetMappedCallback(std::function<void()> callback) { on_mapped_ = std::move(callback); }

  // Chooses EngineListenPort and, behind a router, has it mapped. False when no port could be had.
  bool TcpListening();
  // Also ends the UPnP thread.
  void Stop();

  // These block, so they are not for the network thread. RemoveMappings comes after Stop.
  bool MapTcpPort(uint16_t internal_port, uint16_t external_port);
  void RemoveMappings() { mapper_.RemoveAllMappings(); }

 private:
  static unsigned __stdcall UpnpThread(void* listener);

  bool ListenOnFreePort(uint16_t preferred);
  std::unique_ptr<AsyncSocket> NewTcpSocket() override;
  void OnTcpAccepted(std::unique_ptr<AsyncSocket> socket, const sockaddr_in& peer) override;

  std::atomic<TcpAcceptHandler*> peer_handler_ = nullptr;
  std::function<void()> on_mapped_;
  std::unique_ptr<TcpListenSocket> socket_;
  CUpnpMapper mapper_;
  UniqueHandle upnp_thread_;
};
