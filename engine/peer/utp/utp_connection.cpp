// States, the receiving side and acknowledgements.
#include "engine/peer/utp/utp_connection.h"

#include <utility>

namespace {

// Beyond this distance a sequence number is a recent one that came again, so our acknowledgement may have been lost.
constexpr uint16_t kRepeatedDistance = 65024;
constexpr uint32_t kRepeatedAckDelayMs = 50;
constexpr uint32_t kOutOfOrderAckDelayMs = 1;
constexpr size_t kSelectiveAckBits = 30;
// More than an engine ever has under way to us.
constexpr size_t kMaxHeldBytes = 256 * 1024;

}  // namespace

UtpConnection::UtpConnection(UtpHost& host, const UtpSettings& settings, std::string name, uint16_t connection_id,
                             UtpTime now)
    : host_(host),
      settings_(settings),
      name_(std::move(name)),
      now_(now),
      receive_id_(connection_id),
      send_id_(static_cast<uint16_t>(connection_id + 1)),
      congestion_(settings, now),
      last_send_ms_(now.ms) {}

UtpStats UtpConnection::Stats() const {
  UtpStats stats = stats_;
  stats.quota = congestion_.Quota();
  stats.max_window = congestion_.MaxWindow();
  stats.our_delay_us = congestion_.OurDelayUs();
  stats.rtt_ms = congestion_.RttMs();
  return stats;
}

void UtpConnection::Enter(UtpTime now) {
  now_ = now;
  congestion_.RefillQuota(now);
}

void UtpConnection::OnPacket(const UtpPacket& packet, UtpTime now) {
  if (IsClosed()) return;
  Enter(now);
  stats_.received += packet.size;
  const UtpHeader& header = packet.header;
  Trace("%s: seed [%5d] receive %4s, pkt_seq_nr:%5d, pkt_ack_nr:%5d, payload:%4d, flag:%d, ",
        UtpPacketTypeName(header.type), header.seq_nr, header.ack_nr, header.payload_length, header.type);
  if (!CheckPacket(packet)) return;
  if (packet.features) peer_features_ = *packet.features;

  if (header.type == UtpPacketType::Rst) {
    return CloseWithReason(state_ == UtpState::SynSent ? UtpCloseReason::Refused : UtpCloseReason::Reset, now);
  }
  if (header.type == UtpPacketType::Syn) return OnSyn(header);
  if (state_ == UtpState::New) return;

  if (state_ == UtpState::SynSent) ack_nr_ = static_cast<uint16_t>(header.seq_nr - 1);
  const auto distance = static_cast<uint16_t>(header.seq_nr - ack_nr_ - 1);
  if (distance > kMaxPacketsInFlight) {
    Trace("[UTP] %s: seed [%5d] drop packet, pkt_seq_nr:%5d, pkt_ack_nr:%5d ", header.seq_nr, header.ack_nr);
    if (distance > kRepeatedDistance && header.type != UtpPacketType::State) AckWithin(kRepeatedAckDelayMs);
    return;
  }

  const Acknowledged acked = CountAcked(packet);
  const auto first_unacked = static_cast<uint16_t>(header.ack_nr + 1);
  if (!in_flight_.empty() && first_unacked != OldestSeqNr()) duplicate_acks_ = 0;
  MeasureDelays(header, acked);
  congestion_.SetPeerWindow(header.window, now_);
  if (static_cast<int16_t>(first_unacked - fast_resend_seq_nr_) > 0) fast_resend_seq_nr_ = first_unacked;
  RemoveAcked(acked.packets);
  SendLonePacket();
  if (packet.selective_ack) OnSelectiveAck(static_cast<uint16_t>(header.ack_nr + 2), *packet.selective_ack);
  DropEmptySlots();
  AdmitBacklog();

  if (state_ == UtpState::SynSent) {
    state_ = UtpState::Connected;
    host_.OnConnected();
    if (IsClosed()) return;
  }
  Trace(
      "%s: seed [%5d] acks:%d acked_bytes:%d seq_nr:%d ack_nr:%d cur_window:%d cur_window_packets:%d "
      "relative_seqnr:%d max_window:%d min_rtt:%I64d rtt:%u",
      acked.packets, acked.bytes, seq_nr_, ack_nr_, congestion_.CurWindow(), in_flight_.size(), distance,
      congestion_.MaxWindow(), acked.min_rtt_us, congestion_.RttMs());
  if (!in_flight_.empty() && congestion_.IsWritable(0, now_)) Flush();

  if (header.type == UtpPacketType::Data || header.type == UtpPacketType::Fin) ReceivePayload(packet, distance);
  if (!IsClosed()) SendAckIfDue();
}

bool UtpConnection::CheckPacket(const UtpPacket& packet) {
  switch (packet.fault) {
    case UtpPacketFault::None:
      return true;
    case UtpPacketFault::PayloadLength:
      Trace("%s: seed [%5d] invalid payload %d", packet.fault_value);
      return false;
    case UtpPacketFault::Checksum:
      Trace("%s: seed [%5d] crc error , packet crc %d , calculated crc %d", packet.header.checksum, packet.fault_value);
      return false;
    case UtpPacketFault::FeaturesLength:
      Trace("%s: seed [%5d] extent error , invalid ext len %d", packet.fault_value);
      break;
    case UtpPacketFault::IdentityLength:
      Trace("%s: seed [%5d] extent error , invalid info hash len %d", packet.fault_value);
      break;
    case UtpPacketFault::ExtensionCut:
      break;
  }
  CloseWithReason(UtpCloseReason::BadExtension, now_);
  return false;
}

void UtpConnection::OnSyn(const UtpHeader& header) {
  if (state_ == UtpState::New) {
    send_id_ = header.connection_id;
    receive_id_ = static_cast<uint16_t>(header.connection_id + 1);
    ack_nr_ = header.seq_nr;
    state_ = UtpState::Connected;
  }
  if (state_ == UtpState::Connected) SendAck(/*with_features=*/true);
}

void UtpConnection::MeasureDelays(const UtpHeader& header, const Acknowledged& acked) {
  reply_delay_us_ = static_cast<uint32_t>(now_.us) - header.timestamp_us;
  congestion_.AddTheirDelay(reply_delay_us_, now_);

  const uint32_t actual_delay_us = header.timestamp_difference_us;
  if (actual_delay_us == 0) return;
  congestion_.AddOurDelay(actual_delay_us, now_);
  if (acked.bytes == 0) return;
  const UtpCongestion::WindowUpdate update = congestion_.UpdateWindow(acked.bytes, acked.min_rtt_us, now_);
  Trace(
      "%s: seed [%5d]actual_delay:%u our_delay:%u their_delay:%u offtarget:%d min_rtt:%I64u bytes_acked %d "
      "max_window %d cur_window %d scale_gain: %d ",
      actual_delay_us, update.our_delay_us, congestion_.TheirDelayUs(), update.off_target_us, acked.min_rtt_us,
      acked.bytes, congestion_.MaxWindow(), congestion_.CurWindow(), update.gain);
}

void UtpConnection::ReceivePayload(const UtpPacket& packet, uint16_t distance) {
  const bool is_fin = packet.header.type == UtpPacketType::Fin;
  if (distance == 0) {
    DeliverInOrder(packet.payload, is_fin);
  } else if (!packet.payload.empty()) {
    Hold(packet.payload, distance);
  }
  if (IsClosed()) return;

  if (is_fin) {
    // The peer sends nothing again after its fin, so there is no gap worth waiting for.
    SendAck();
    held_.clear();
    held_bytes_ = 0;
    state_ = UtpState::FinReceived;
    CloseWithReason(UtpCloseReason::Closed, now_);
  } else if (distance == 0 && host_.IsReadingHeldBack()) {
    zero_window_ = true;
    SendAck();
  }
}

void UtpConnection::DeliverInOrder(ByteSpan payload, bool is_last) {
  Trace("%s: seed [%5d] received %d bytes", payload.size());
  Bytes next;
  do {
    if (!payload.empty() && !host_.Deliver(payload)) CloseWithReason(UtpCloseReason::Closed, now_);
    if (IsClosed()) return;
    ++ack_nr_;
    bytes_since_ack_ += static_cast<uint32_t>(payload.size());

    if (!held_.empty()) held_.pop_front();
    next = held_.empty() ? Bytes{} : std::exchange(held_.front(), {});
    held_bytes_ -= next.size();
    payload = next;
  } while (!payload.empty() && !is_last);
  AckWithin(settings_.delayed_ack_ms);
}

void UtpConnection::Hold(ByteSpan payload, uint16_t distance) {
  if (distance < held_.size() && !held_[distance].empty()) {
    stats_.duplicates += payload.size();
    return;
  }
  // It stays unacknowledged, so the sender has to repeat it.
  if (held_bytes_ + payload.size() > kMaxHeldBytes) return;

  if (distance >= held_.size()) held_.resize(distance + 1);
  held_[distance] = ToBytes(payload);
  held_bytes_ += payload.size();
  AckWithin(kOutOfOrderAckDelayMs);
}

void UtpConnection::OnTick(UtpTime now) {
  if (IsClosed()) return;
  Enter(now);
  if (state_ != UtpState::New) {
    Flush();
    congestion_.ProbeZeroWindow(now_);
    if (!in_flight_.empty() && congestion_.IsTimeoutDue(now_) && !CheckTimeout()) return;
  }
  if (state_ == UtpState::Connected) {
    if (zero_window_ && !host_.IsReadingHeldBack()) {
      zero_window_ = false;
      SendAck();
    }
    SendAckIfDue();
    if (now_.ms - last_send_ms_ >= settings_.keep_alive_ms) SendKeepAlive();
  }
  congestion_.CapQuota();
}

void UtpConnection::CloseWithReason(UtpCloseReason reason, UtpTime now) {
  if (IsClosed()) return;
  now_ = now;
  if (reason == UtpCloseReason::Refused || reason == UtpCloseReason::Reset) {
    Trace("%s: seed[%5d] Reset by peer , error code %d ", reason);
    state_ = UtpState::Reset;
  } else {
    Trace(
        "%s: seed[%5d] Disconnect from peer , error code %d, send %I64u , recv %I64u , re-send %I64u , "
        "fast-resend %I64u , dup recv %I64u",
        reason, stats_.sent, stats_.received, stats_.resent, stats_.fast_resent, stats_.duplicates);
    SendFin();
    const bool timed_out = reason == UtpCloseReason::ConnectTimeout || reason == UtpCloseReason::Timeout;
    state_ = timed_out ? UtpState::GivenUp : UtpState::FinSent;
  }
  host_.OnClosed(reason);
}

void UtpConnection::AckWithin(uint32_t delay_ms) {
  const uint32_t deadline_ms = now_.ms + delay_ms;
  if (!ack_deadline_ms_ || static_cast<int32_t>(deadline_ms - *ack_deadline_ms_) < 0) ack_deadline_ms_ = deadline_ms;
}

void UtpConnection::SendAckIfDue() {
  const bool is_late = ack_deadline_ms_ && now_.HasReached(*ack_deadline_ms_);
  if (is_late || bytes_since_ack_ > settings_.delayed_ack_bytes) SendAck();
}

void UtpConnection::SendAck(bool with_features) {
  UtpHeader header{.type = UtpPacketType::State, .seq_nr = seq_nr_, .ack_nr = ack_nr_};
  Bytes extension;
  if (held_bytes_ > 0) {
    uint32_t mask = 0;
    std::string bits(kSelectiveAckBits, '0');
    for (size_t i = 0; i < kSelectiveAckBits && i + 1 < held_.size(); ++i) {
      if (held_[i + 1].empty()) continue;
      mask |= 1u << i;
      bits[i] = '1';
    }
    header.first_extension = UtpExtension::SelectiveAck;
    extension = ByteWriter{}.U32Le(mask).Take();
    Trace("%s: seed [%5d] send    eack, ack_nr:%d  bits: [%s]", ack_nr_, bits);
  } else {
    if (with_features) {
      header.first_extension = UtpExtension::Features;
      extension.resize(sizeof(UtpFeatures));
    }
    Trace("%s: seed [%5d] send     ack, pkt_seq_nr:%5d, pkt_ack_nr:%5d", seq_nr_, ack_nr_);
  }
  SendDatagram(header, extension, {});
  OnAckSent();
}

// It carries no mask: counted from the lowered acknowledgement number, its bits would name packets that never came.
void UtpConnection::SendKeepAlive() {
  Trace("%s: seed [%5d] send keep-alive");
  SendDatagram({.type = UtpPacketType::State, .seq_nr = seq_nr_, .ack_nr = static_cast<uint16_t>(ack_nr_ - 1)}, {}, {});
}

void UtpConnection::OnAckSent() {
  bytes_since_ack_ = 0;
  ack_deadline_ms_.reset();
}

void UtpConnection::SendDatagram(UtpHeader header, ByteSpan extension, ByteSpan payload) {
  header.connection_id = header.type == UtpPacketType::Syn ? receive_id_ : send_id_;
  header.timestamp_us = static_cast<uint32_t>(now_.us);
  header.timestamp_difference_us = reply_delay_us_;
  if (!zero_window_) header.window = host_.DownloadLimit() != 0 ? host_.DownloadLimit() : kUtpBufferLimit;

  const Bytes datagram = BuildUtpPacket(header, extension, payload);
  stats_.sent += datagram.size();
  last_send_ms_ = now_.ms;
  host_.SendDatagram(datagram);
}
