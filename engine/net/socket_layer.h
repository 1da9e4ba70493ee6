// A filter between an AsyncSocket and Winsock. Operations enter the first layer and travel down the chain; events enter
// the last and travel up. This base passes both through. Network thread only.
//
// Whatever reaches the owner (an event, NotifyOwner, SetLayerState, RaiseEvent) may close the socket, which takes the
// layer out of the chain, or destroy the layer. The first is harmless: without an owner every operation fails or does
// nothing. Against the second, a derived layer that goes on after such a call must Watch() itself.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "engine/net/async_socket.h"

enum class LayerState {
  NoSocket = 0,
  Unconnected = 1,
  Connecting = 2,
  Listening = 3,
  Connected = 4,
  Closed = 5,
  Aborted = 6,
};

class SocketLayer {
 public:
  SocketLayer() = default;
  SocketLayer(const SocketLayer&) = delete;
  SocketLayer& operator=(const SocketLayer&) = delete;
  virtual ~SocketLayer() { Unlink(); }

  virtual void OnAccept(int error) { PassUp(FD_ACCEPT, &SocketLayer::OnAccept, error); }
  virtual void OnClose(int error) { PassUp(FD_CLOSE, &SocketLayer::OnClose, error); }
  virtual void OnConnect(int error) { PassUp(FD_CONNECT, &SocketLayer::OnConnect, error); }
  virtual void OnReceive(int error) { PassUp(FD_READ, &SocketLayer::OnReceive, error); }
  virtual void OnSend(int error) { PassUp(FD_WRITE, &SocketLayer::OnSend, error); }

  // Arguments and results are those of AsyncSocket.
  virtual bool Accept(AsyncSocket& accepted, sockaddr_in* address) { return AcceptNext(accepted, address); }
  virtual void Close() { CloseNext(); }
  virtual bool Connect(const sockaddr_in& address) { return ConnectNext(address); }
  virtual bool ConnectByName(const std::string& host, uint16_t port) { return ConnectNextByName(host, port); }
  virtual bool Create(int local_port, int type, long events, const sockaddr_in* bind_address) {
    return CreateNext(local_port, type, events, bind_address);
  }
  virtual bool GetPeerName(sockaddr_in* address) { return GetPeerNameNext(address); }
  virtual bool Listen(int backlog) { return ListenNext(backlog); }
  virtual int Receive(std::span<uint8_t> buffer, int flags) { return ReceiveNext(buffer, flags); }
  virtual int Send(ByteSpan data, int flags) { return SendNext(data, flags); }
  virtual bool ShutDown(int how) { return ShutDownNext(how); }

  // Where events enter a layer. After the first one with an error the layer is deaf and answers with that error.
  int OnEvent(long event, int error);

  LayerState GetLayerState() const { return state_; }
  // Null while the layer is in no chain.
  AsyncSocket* GetOwner() const { return owner_; }
  LifeWatch Watch() const { return lifetime_.Watch(); }

 protected:
  void SetLayerState(LayerState state);
  // Leaves the Winsock last error as it is.
  int NotifyOwner(LayerNotice kind, int value, int64_t value2);
  // Delivers an event of the layer's own making, at once: to what lies above it, or else to its own OnEvent.
  bool RaiseEvent(long event, int error, bool to_previous);

  // What lies below this layer.
  bool AcceptNext(AsyncSocket& accepted, sockaddr_in* address);
  void CloseNext();
  bool ConnectNext(const sockaddr_in& address);
  // False with WSAEWOULDBLOCK while the last layer looks the name up.
  bool ConnectNextByName(const std::string& host, uint16_t port);
  bool CreateNext(int local_port, int type, long events, const sockaddr_in* bind_address);
  bool GetPeerNameNext(sockaddr_in* address);
  bool ListenNext(int backlog);
  int ReceiveNext(std::span<uint8_t> buffer, int flags = 0);
  int SendNext(ByteSpan data, int flags = 0);
  bool ShutDownNext(int how);

 private:
  friend class AsyncSocket;
  using EventHandler = void (SocketLayer::*)(int);

  void Init(SocketLayer* previous, AsyncSocket* owner);
  SocketLayer* AddLayer(SocketLayer* layer);
  void Unlink();

  void PassUp(long event, EventHandler handler, int error);
  void Advance(LayerState required, LayerState next, EventHandler handler, int error);
  bool EnterConnecting(bool connected);
  bool CreateHandle(int type, long events, const sockaddr_in* bind_address);
  bool CanTransfer() const;
  SOCKET Handle() const { return owner_ ? owner_->GetSocketHandle() : INVALID_SOCKET; }

  AsyncSocket* owner_ = nullptr;
  LayerState state_ = LayerState::NoSocket;
  int pending_error_ = 0;
  SocketLayer* next_ = nullptr;
  SocketLayer* previous_ = nullptr;
  Lifetime lifetime_;
};
