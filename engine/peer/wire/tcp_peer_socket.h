// The TCP transport of a peer connection. See PeerSocket for threads and ownership.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/net/pending_connection.h"
#include "engine/peer/wire/peer_socket.h"

enum class TcpCloseReason : uint32_t {
  ReceiveFailed = 40301,  // Also the peer's own close.
  SendFailed = 40302,
  ConnectFailed = 40303,
  BadStream = 40304,
};

class TcpPeerSocket final : public PeerSocket, public PendingConnection {
 public:
  explicit TcpPeerSocket(CPeerConn* connection = nullptr) : PeerSocket(PeerProtocol::Tcp, connection) {}

  bool Connect(uint32_t ip, uint16_t port) override;
  void SetScramble(bool on) override { scramble_ = on; }
  uint32_t GetIdleMs() const override;
  uint64_t GetBytesSent() const override { return bytes_handed_over_; }
  uint64_t GetBytesReceived() const override { return bytes_read_; }
  std::string GetStatsText() const override { return {}; }

  void OnPostedConnect(const sockaddr_in& address) override;
  void StartConnect() override;
  void OnConnect(int error) override;
  void OnReceive(int error) override;
  void OnSend(int error) override;
  void OnClose(int error) override;
  int OnTick(uint32_t now) override;

 private:
  void SendMessageBytes(Bytes message) override;
  void CloseForFault(Fault fault) override;
  void CloseForEngine() override { LeaveNetwork(); }
  bool IsScrambling() const override { return scramble_; }
  void OnFramed(PeerMsgId id, size_t size) override;

  void ReadStream();
  bool ReadOnce();
  bool ParseMessages();
  void WriteSendBuffer();
  void CloseWithReason(TcpCloseReason reason, int system_error);

  std::atomic<bool> scramble_ = true;
  // Winsock announces no more data until the next read, so the tick has to make it.
  bool read_deferred_ = false;
  bool peer_closed_ = false;
  int peer_close_error_ = 0;
  bool writable_ = false;
  Bytes send_buffer_;

  std::atomic<uint32_t> last_receive_tick_ = 0;
  std::atomic<uint64_t> bytes_read_ = 0;
  std::atomic<uint64_t> bytes_handed_over_ = 0;
};
