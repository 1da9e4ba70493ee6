// The logic of one uTP connection: a reliable, ordered byte stream made of datagrams. It has neither a socket nor a
// clock; datagrams and the time are handed in, and everything else goes through its host. One thread at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "common/format.h"
#include "engine/peer/utp/utp_congestion.h"
#include "engine/peer/utp/utp_packet.h"
#include "engine/peer/utp/utp_types.h"

enum class UtpState { New = 0, SynSent = 1, Connected = 2, FinReceived = 4, FinSent = 6, Reset = 7, GivenUp = 8 };

// A callback may close the connection, but must not destroy it.
class UtpHost {
 public:
  virtual void SendDatagram(ByteSpan datagram) = 0;
  // Our SYN was answered.
  virtual void OnConnected() = 0;
  // The next bytes of the stream; false closes the connection.
  virtual bool Deliver(ByteSpan bytes) = 0;
  // Called once; nothing is sent or delivered afterwards.
  virtual void OnClosed(UtpCloseReason reason) = 0;

  virtual bool IsReadingHeldBack() const = 0;
  // Bytes per second, 0 for none.
  virtual uint32_t DownloadLimit() const = 0;
  virtual void Log(std::string_view line) = 0;

 protected:
  ~UtpHost() = default;
};

struct UtpStats {
  uint64_t sent = 0;      // Whole datagrams.
  uint64_t received = 0;  // Whole datagrams.
  uint64_t duplicates = 0;
  uint64_t resent = 0;
  uint64_t fast_resent = 0;
  int32_t quota = 0;
  uint32_t max_window = 0;
  uint32_t our_delay_us = 0;
  uint32_t rtt_ms = 0;
};

class UtpConnection {
 public:
  // `name` stands for the peer in log lines. An incoming SYN replaces `connection_id`.
  UtpConnection(UtpHost& host, const UtpSettings& settings, std::string name, uint16_t connection_id, UtpTime now);

  void SendSyn(const UtpIdentity& identity, UtpTime now);
  void Send(ByteSpan bytes, UtpTime now);
  // A SYN opens a connection that is still new, and is answered again when it is repeated.
  void OnPacket(const UtpPacket& packet, UtpTime now);
  void OnTick(UtpTime now);
  // The fin goes out once; what was not acknowledged by then is lost.
  void CloseWithReason(UtpCloseReason reason, UtpTime now);

  UtpState State() const { return state_; }
  bool IsClosed() const { return state_ >= UtpState::FinSent; }
  uint16_t SendId() const { return send_id_; }
  uint16_t ReceiveId() const { return receive_id_; }
  // Of the stream bytes given to Send.
  size_t UnacknowledgedBytes() const { return unacknowledged_bytes_; }
  // The same as whole datagrams, which is nearer to the memory that many tiny messages take.
  size_t QueuedBytes() const { return unacknowledged_bytes_ + (in_flight_.size() + backlog_.size()) * kUtpHeaderSize; }
  UtpStats Stats() const;

 private:
  // A receiver takes no sequence number further ahead than this.
  static constexpr uint16_t kMaxPacketsInFlight = 510;

  struct OutgoingPacket {
    UtpPacketType type = UtpPacketType::Data;
    Bytes payload;
    uint64_t sent_us = 0;
    uint32_t transmissions = 0;
    bool needs_resend = false;

    uint32_t PayloadSize() const { return static_cast<uint32_t>(payload.size()); }
    bool IsOnWire() const { return transmissions > 0 && !needs_resend; }
    // The microseconds can step back: between the cores of some machines, and when the clock corrects its drift.
    uint64_t AgeUs(UtpTime now) const { return now.us > sent_us ? now.us - sent_us : 0; }
  };

  struct Acknowledged {
    uint16_t packets = 0;
    uint32_t bytes = 0;
    uint64_t min_rtt_us = INT64_MAX;
  };

  enum class AckResult { Removed, AlreadyGone, NeverSent };

  // utp_connection.cpp
  void Enter(UtpTime now);
  bool CheckPacket(const UtpPacket& packet);
  void OnSyn(const UtpHeader& header);
  void MeasureDelays(const UtpHeader& header, const Acknowledged& acked);
  void ReceivePayload(const UtpPacket& packet, uint16_t distance);
  void DeliverInOrder(ByteSpan payload, bool is_last);
  void Hold(ByteSpan payload, uint16_t distance);
  void AckWithin(uint32_t delay_ms);
  void SendAckIfDue();
  void SendAck(bool with_features = false);
  void SendKeepAlive();
  void OnAckSent();
  void SendDatagram(UtpHeader header, ByteSpan extension, ByteSpan payload);

  // utp_connection_send.cpp
  void Packetize(ByteSpan bytes);
  void AdmitBacklog();
  void Enqueue(OutgoingPacket packet);
  void Flush();
  void SendLonePacket();
  void SendPacket(uint16_t seq_nr, OutgoingPacket& packet);
  void SendFin();
  uint16_t OldestSeqNr() const { return static_cast<uint16_t>(seq_nr_ - in_flight_.size()); }
  OutgoingPacket* FindPacket(uint16_t seq_nr);
  Acknowledged CountAcked(const UtpPacket& packet);
  void CountSelectiveAcked(uint16_t base, ByteSpan mask, Acknowledged& acked);
  void CountPacket(uint16_t seq_nr, Acknowledged& acked);
  void RemoveAcked(uint16_t count);
  AckResult AckPacket(uint16_t seq_nr);
  void DropEmptySlots();
  void OnSelectiveAck(uint16_t base, ByteSpan mask);
  void FastResend(const std::vector<uint16_t>& lost_newest_first);
  bool CheckTimeout();
  void TraceSend(std::string_view kind, uint16_t seq_nr, const OutgoingPacket& packet, bool is_recovery);

  // The format starts with directives for the peer's name and the send id.
  template <typename... Args>
  void Trace(std::string_view format, const Args&... args) {
    if (settings_.verbose) host_.Log(Format(format, name_, send_id_, args...));
  }

  UtpHost& host_;
  const UtpSettings settings_;
  const std::string name_;
  UtpTime now_;
  UtpState state_ = UtpState::New;
  uint16_t receive_id_;
  uint16_t send_id_;
  UtpIdentity own_identity_;
  UtpFeatures peer_features_{};
  UtpStats stats_;
  UtpCongestion congestion_;

  uint16_t seq_nr_ = 1;  // Of the next packet.
  // The packets up to seq_nr_, sent or not. A slot is empty once its packet was acknowledged out of order.
  std::deque<std::optional<OutgoingPacket>> in_flight_;
  // Payloads that have no sequence number yet, because too many are in use.
  std::deque<Bytes> backlog_;
  size_t unacknowledged_bytes_ = 0;
  uint32_t duplicate_acks_ = 0;
  uint16_t fast_resend_seq_nr_ = 1;
  uint32_t last_send_ms_;

  uint16_t ack_nr_ = 0;  // Of the last packet received in order.
  // Slot i is for the packet ack_nr_ + 1 + i, and empty while that is missing.
  std::deque<Bytes> held_;
  size_t held_bytes_ = 0;
  uint32_t bytes_since_ack_ = 0;
  std::optional<uint32_t> ack_deadline_ms_;
  uint32_t reply_delay_us_ = 0;
  bool zero_window_ = false;
};
