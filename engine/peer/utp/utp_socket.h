// The uTP transport of a peer connection: it ties a UtpConnection to the shared UDP port, the clock and the bandwidth
// limiter. It has no Winsock handle of its own. See PeerSocket for threads and ownership.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/core/util/guarded.h"
#include "engine/peer/utp/utp_connection.h"
#include "engine/peer/utp/utp_traversal.h"
#include "engine/peer/wire/peer_socket.h"

class UtpSocket final : public PeerSocket, private UtpHost {
 public:
  explicit UtpSocket(CPeerConn* connection = nullptr);

  bool Connect(uint32_t ip, uint16_t port) override;
  void Accept(uint32_t ip, uint16_t port) override;
  void SetScramble(bool /*on*/) override {}
  uint32_t GetIdleMs() const override { return 0; }
  uint64_t GetBytesSent() const override { return published_stats_.Get().sent; }
  uint64_t GetBytesReceived() const override { return published_stats_.Get().received; }
  std::string GetStatsText() const override;

  // Network thread, and only between the posted connect or Accept and the close.
  void OnPostedConnect(const sockaddr_in& address) override;
  int OnTick(uint32_t now) override;
  void OnPacket(const UtpPacket& packet);
  bool AckPassiveConnect(uint32_t sequence);
  bool Owns(const UtpHeader& header, const sockaddr_in& sender) const;

  void CloseWithReason(UtpCloseReason reason);

 private:
  void Open();
  void StartConnecting();
  void SendPassiveConnect();
  void RunTraversal();
  bool OnStreamData();
  void Publish();

  void SendMessageBytes(Bytes message) override;
  void CloseForFault(Fault fault) override;
  void CloseForEngine() override { CloseWithReason(UtpCloseReason::Closed); }

  void SendDatagram(ByteSpan datagram) override;
  void OnConnected() override { OnStreamOpened(); }
  bool Deliver(ByteSpan bytes) override;
  void OnClosed(UtpCloseReason reason) override;
  bool IsReadingHeldBack() const override;
  uint32_t DownloadLimit() const override;
  void Log(std::string_view line) override;

  const UtpSettings settings_;
  NatType remote_nat_type_ = NatType::Untested;
  // The download, and the peer's id.
  UtpIdentity remote_identity_;
  // Made by Open.
  std::optional<UtpConnection> stream_;
  UtpTraversal traversal_;
  bool waiting_for_login_ = false;
  Guarded<UtpStats> published_stats_;
};
