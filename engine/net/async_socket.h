// Base of every socket of the engine: one non-blocking Winsock handle whose events arrive as virtual calls.
//
// A socket is used on the thread that created its handle, which in the engine is the network thread. There it may be
// closed, created again or destroyed at any time, also from within its own callbacks. Any other thread must call
// CAsyncNetwork::CloseSocket before it destroys the socket; once that returns, no callback runs or will run.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "common/bytes.h"
#include "common/unique_handle.h"
#include "engine/net/lifetime.h"
#include "engine/net/posted_data.h"
#include "engine/net/socket_address.h"

class AsyncSocketHelper;
class SocketLayer;

inline constexpr long kAllSocketEvents = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE;
// For PostSocketEvent: ends in OnReceive whether or not data is waiting.
inline constexpr long kPostedReadEvent = 0x8000;

// Results of OnTick.
inline constexpr int kKeepTicking = 0;
inline constexpr int kStopTicking = -1;

enum class LayerNotice {
  StateChanged = 0,  // value: the new LayerState; value2: the old one
  Error = 1,         // value: the layer's own error code; value2: its parameter
};

class AsyncSocket {
 public:
  AsyncSocket();
  AsyncSocket(const AsyncSocket&) = delete;
  AsyncSocket& operator=(const AsyncSocket&) = delete;
  // Closes the handle and leaves the network thread's lists.
  virtual ~AsyncSocket();

  // Binds to `bind_address`, else to `local_port` (host order) unless that is 0. The engine's sockets come here through
  // CAsyncNetwork::CreateSocket.
  bool Create(int local_port, int type, long events, const sockaddr_in* bind_address = nullptr);
  // Also forgets the layers. The socket stays registered with the network thread.
  virtual void Close();
  bool Attach(SOCKET handle, long events);
  SOCKET Detach();

  // Only while there is no handle. The layer stays the caller's, and leaves the chain when it is destroyed.
  bool AddLayer(SocketLayer* layer);
  void ClearLayers();

  // After a failure of one of the following, WSAGetLastError tells why.

  // The owner of `accepted` must still select its events.
  virtual bool Accept(AsyncSocket& accepted, sockaddr_in* address = nullptr);
  // False with WSAEWOULDBLOCK while the connect is in progress.
  virtual bool Connect(const sockaddr_in& address);
  // As Connect for a dotted address; true with WSAEWOULDBLOCK once a name lookup has begun. `port` is in host order.
  virtual bool ConnectByName(const std::string& host, uint16_t port);
  // These give the number of bytes, or SOCKET_ERROR.
  virtual int Receive(std::span<uint8_t> buffer, int flags = 0);
  virtual int Send(ByteSpan data, int flags = 0);
  // `port` and `ip` are in host order.
  virtual int SendTo(ByteSpan data, uint16_t port, uint32_t ip, int flags = 0);
  // A null text stands for 0.0.0.0.
  virtual int SendToDotted(ByteSpan data, uint16_t port, const char* dotted_ip, int flags = 0);
  int ReceiveFrom(std::span<uint8_t> buffer, sockaddr_in* sender, int flags = 0);

  // Null stands for 0.0.0.0, and in Bind for port 0.
  bool Bind(const sockaddr_in* address);
  bool BindDotted(uint16_t port, const char* dotted_ip);
  bool AsyncSelect(long events);
  bool Listen(int backlog);
  bool ShutDown(int how);
  bool GetPeerName(sockaddr_in* address);
  bool GetSockName(sockaddr_in* address) const;
  bool SetSockOpt(int option, const void* value, int length, int level = SOL_SOCKET);
  bool GetSockOpt(int option, void* value, int* length, int level = SOL_SOCKET) const;
  bool IOCtl(long command, u_long* argument);
  bool DisableLinger();
  // `option` is SO_RCVBUF or SO_SNDBUF.
  bool SetBufferSize(int option, int bytes) { return SetSockOpt(option, &bytes, sizeof(bytes)); }

  // Ends in OnHostResolved.
  bool AsyncGetHostByName(const std::wstring& host);
  // Has an FD_ event or kPostedReadEvent delivered later. With layers only selected events are delivered.
  bool PostSocketEvent(long event);

  SOCKET GetSocketHandle() const { return handle_; }
  bool IsOpen() const { return handle_ != INVALID_SOCKET; }
  HWND GetHelperWindow() const;
  // Why the last Create failed.
  int GetCreateError() const { return create_error_; }
  LifeWatch Watch() const { return lifetime_.Watch(); }

  // Socket events. `error` is a Winsock error or 0.
  virtual void OnAccept(int /*error*/) {}
  virtual void OnClose(int /*error*/) {}
  virtual void OnConnect(int /*error*/) {}
  virtual void OnReceive(int /*error*/) {}
  virtual void OnSend(int /*error*/) {}
  // The addresses are in network order.
  virtual void OnHostResolved(int /*error*/, std::span<const uint32_t> /*addresses*/) {}
  virtual int OnLayerCallback(SocketLayer* /*layer*/, LayerNotice /*kind*/, int /*value*/, int64_t /*value2*/) {
    return 1;
  }

  // Requests posted through CAsyncNetwork, and its tick. They reach registered sockets only.
  virtual void OnPostedConnectByName(const std::wstring& /*host*/) {}
  virtual void OnPostedConnect(const sockaddr_in& /*address*/) {}
  virtual void OnPostedSend(Bytes /*data*/, int /*flag*/) {}
  virtual void OnPostedSendTo(PostedData /*data*/, const sockaddr_in& /*destination*/, int /*flags*/) {}
  virtual int OnTick(uint32_t /*now*/) { return kKeepTicking; }

 private:
  friend class AsyncSocketHelper;
  friend class CAsyncNetwork;
  friend class SocketLayer;

  static constexpr int kNoTableIndex = -1;

  bool AttachHelper();
  void DetachHelper();
  void AllocTableIndex();
  void FreeTableIndex();
  bool TakeHandle(UniqueSocket handle);
  bool OpenHandle(int type);
  bool SelectOnHandle(long events);
  bool AcceptOnHandle(AsyncSocket& accepted, sockaddr_in* address);
  bool FailCreate();

  bool StartLookup(const std::string& host, std::optional<uint16_t> connect_port);
  void CancelLookup();
  void OnLookupEnded(int error, std::span<const uint32_t> addresses);
  void ConnectBelowLayers(int error, std::span<const uint32_t> addresses);

  void OnWinsockEvent(long event, int error);
  void DeliverEvent(long event, int error);
  void DeliverSelectedEvent(long event, int error);

  // Atomic because other threads ask whether the socket is open.
  std::atomic<SOCKET> handle_ = INVALID_SOCKET;
  bool is_datagram_ = false;
  int table_index_ = kNoTableIndex;
  long selected_events_ = 0;
  int create_error_ = 0;
  HANDLE lookup_ = nullptr;
  // Set when the running lookup belongs to ConnectByName.
  std::optional<uint16_t> connect_port_;
  std::shared_ptr<AsyncSocketHelper> helper_;
  SocketLayer* first_layer_ = nullptr;
  SocketLayer* last_layer_ = nullptr;

  // Posted requests carry this number. No two sockets share one, and unregistering renews it.
  std::atomic<uint32_t> serial_;
  std::atomic<bool> registered_ = false;
  std::atomic<bool> on_tick_list_ = false;
  Lifetime lifetime_;
};
