// What the TCP and the uTP transport share: framing, the hand-over of an accepted stream to a task, parked requests,
// and the limits on what a stranger can make the engine hold.
//
// A socket is always owned by a shared_ptr: its connection's or, from Accept until the peer's handshake, that of the
// list of unclaimed sockets. Either may let go during one of the socket's own callbacks, so each callback that can
// close the socket or take a handshake holds a reference of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "engine/net/async_socket.h"
#include "engine/peer/wire/peer_framer.h"
#include "engine/peer/wire/peer_transport.h"

class CPeerConn;

class PeerSocket : public AsyncSocket, public PeerTransport, public std::enable_shared_from_this<PeerSocket> {
 public:
  static constexpr uint32_t kHandshakeTimeoutMs = 20000;
  // For each protocol. One more pushes the oldest out, so that idle strangers cannot keep real peers away.
  static constexpr size_t kMaxUnclaimed = 64;

  // Closes the accepted sockets whose handshake has not come. Network thread.
  static void CloseUnclaimed();

  void Accept(uint32_t ip, uint16_t port) override;
  void Close(bool through_network_thread) final;
  bool Send(Bytes message) final;
  bool PostEvent(const PeerRequest& request) final;
  size_t GetUnsentBytes() const final { return posted_bytes_ + buffered_bytes_; }
  bool IsConnected() const final { return accepted_; }
  PeerProtocol GetProtocol() const final { return protocol_; }

  void OnPostedSend(Bytes data, int flag) final;

 protected:
  enum class Fault { NoHandshake, Overloaded };

  // `connection` is null for a socket that is to be accepted.
  PeerSocket(PeerProtocol protocol, CPeerConn* connection);

  // The rest runs on the network thread.

  virtual void SendMessageBytes(Bytes message) = 0;
  virtual void CloseForFault(Fault fault) = 0;
  virtual void CloseForEngine() = 0;
  virtual bool IsScrambling() const { return false; }
  virtual void OnFramed(PeerMsgId /*id*/, size_t /*size*/) {}

  // Hands on the whole messages in the framer, as far as the connection is ready for them. False when the stream has to
  // be closed.
  bool FrameMessages();
  // Whether FrameMessages stopped because the connection was not ready, and so has to be called again.
  bool IsFramingHeldBack() const { return framing_held_back_; }
  void OnStreamOpened();
  // False when that closed the socket.
  bool EnforceLimits(uint32_t now);
  void ReleaseParkedRequest();
  void SetBufferedBytes(size_t count) { buffered_bytes_ = count; }
  // Leaves the network thread's lists, closes the handle and stops every further callback.
  void LeaveNetwork();
  void ReportClose(uint32_t reason, int system_error);

  bool IsClosed() const { return closed_; }
  CPeerConn* Connection() const { return connection_; }

  PeerFramer framer_;
  sockaddr_in remote_{};

 private:
  // A message to send, or a request to park.
  using OutboxItem = std::variant<Bytes, PeerRequest>;

  bool AddToOutbox(OutboxItem item);
  std::vector<OutboxItem> TakeOutbox();
  bool TakeHandshake(const PeerHandshake& handshake);
  bool HandOverToTask(const PeerHandshake& handshake);
  void LeaveUnclaimed();

  const PeerProtocol protocol_;
  CPeerConn* connection_;
  bool closed_ = false;
  bool framing_held_back_ = false;
  std::optional<uint32_t> opened_tick_;
  std::deque<PeerRequest> parked_;

  std::mutex outbox_mutex_;
  std::vector<OutboxItem> outbox_;
  std::atomic<bool> accepted_ = false;
  std::atomic<bool> overloaded_ = false;
  std::atomic<size_t> posted_bytes_ = 0;
  std::atomic<size_t> buffered_bytes_ = 0;
};
