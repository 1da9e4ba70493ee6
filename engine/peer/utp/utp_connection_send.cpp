// The sending side: packets in flight, their acknowledgement, and recovery from loss.
#include <algorithm>
#include <utility>

#include "engine/peer/utp/utp_connection.h"

namespace {

// The scan in OnSelectiveAck runs from new to old, so a full list holds the newest gaps.
constexpr size_t kMaxResendCandidates = 32;
// How far ahead of the last fast resend a gap in the mask, or the one before the mask, may lie.
constexpr uint16_t kMaskResendReach = 512;
// Both reaches are measured forward from fast_resend_seq_nr_, in 16-bit arithmetic.
constexpr uint16_t kFirstGapResendReach = 256;

// Bits count from the lowest of each byte: bit 10 is byte 1, mask 0x04.
bool IsBitSet(ByteSpan mask, size_t bit) { return (mask[bit / 8] >> bit % 8 & 1) != 0; }

}  // namespace

void UtpConnection::SendSyn(const UtpIdentity& identity, UtpTime now) {
  // In any other state the call does nothing, so a second attempt to connect cannot queue another
  // SYN.
  if (state_ != UtpState::New) return;
  Enter(now);
  state_ = UtpState::SynSent;
  own_identity_ = identity;
  congestion_.StartConnectTimeout(now_);
  Enqueue({.type = UtpPacketType::Syn});
  Trace("%s: seed [%5d] send syn %d seq %d", ack_nr_, seq_nr_);
  // The SYN is at the front because AdmitBacklog holds data back while the state is New. It skips
  // Flush, and with it the window check.
  SendPacket(OldestSeqNr(), *in_flight_.front());
}

void UtpConnection::Send(ByteSpan bytes, UtpTime now) {
  if (IsClosed()) return;
  Enter(now);
  Packetize(bytes);
  Flush();
}

void UtpConnection::Packetize(ByteSpan bytes) {
  // With 1378 bytes of payload to a packet, 3000 bytes become 1378, 1378 and 244.
  for (ByteReader in{bytes}; in.Remaining() > 0;) {
    backlog_.push_back(ToBytes(in.Take(std::min<size_t>(in.Remaining(), kUtpMaxPayload))));
  }
  // Counts the backlog as well as the packets in flight; AckPacket takes each payload off again.
  unacknowledged_bytes_ += bytes.size();
  AdmitBacklog();
  Trace("%s: seed[%5d] seq_nr has advanced to %d, cur_window_packet:%d, push %d bytes", seq_nr_, in_flight_.size(),
        bytes.size());
}

// One sequence number stays free for the fin.
void UtpConnection::AdmitBacklog() {
  if (state_ == UtpState::New) return;
  while (!backlog_.empty() && in_flight_.size() + 1 < kMaxPacketsInFlight) {
    // After an idle spell the timeout must count from now, not from the last acknowledgement.
    if (in_flight_.empty()) congestion_.RestartTimeout(now_);
    Enqueue({.payload = std::move(backlog_.front())});
    backlog_.pop_front();
  }
}

// The slot and the number must advance together: FindPacket derives a packet's index from its
// distance to the oldest number.
void UtpConnection::Enqueue(OutgoingPacket packet) {
  in_flight_.emplace_back(std::move(packet));
  ++seq_nr_;
}

UtpConnection::OutgoingPacket* UtpConnection::FindPacket(uint16_t seq_nr) {
  // The cast keeps this right across the wrap: oldest 65534 and seq_nr 1 give index 3. A number
  // before the oldest becomes huge and fails the bounds check. A slot emptied by a selective ack
  // also yields null.
  const auto index = static_cast<uint16_t>(seq_nr - OldestSeqNr());
  return index < in_flight_.size() && in_flight_[index] ? &*in_flight_[index] : nullptr;
}

void UtpConnection::Flush() {
  for (uint16_t seq_nr = OldestSeqNr(); seq_nr != seq_nr_; ++seq_nr) {
    OutgoingPacket* packet = FindPacket(seq_nr);
    if (!packet || packet->IsOnWire()) continue;
    // Stopping at the first refusal, rather than trying a smaller packet, keeps the order: resends
    // marked by CheckTimeout go out before newer data.
    if (!congestion_.IsWritable(packet->PayloadSize(), now_)) return;

    if (packet->needs_resend) stats_.resent += packet->PayloadSize();
    TraceSend(packet->needs_resend ? "re-send" : "send", seq_nr, *packet, /*is_recovery=*/false);
    SendPacket(seq_nr, *packet);
    // A data packet carries the acknowledgement number, but no mask.
    if (held_bytes_ == 0) OnAckSent();
  }
}

// The last packet of a message does not wait for the window.
void UtpConnection::SendLonePacket() {
  if (in_flight_.size() != 1 || !in_flight_.front()) return;
  OutgoingPacket& packet = *in_flight_.front();
  // The quota must still cover the whole datagram: a payload of 100 bytes needs 130.
  if (packet.transmissions > 0 || !congestion_.QuotaCovers(kUtpHeaderSize + packet.PayloadSize())) return;
  TraceSend("NG-send", OldestSeqNr(), packet, /*is_recovery=*/false);
  SendPacket(OldestSeqNr(), packet);
}

void UtpConnection::SendPacket(uint16_t seq_nr, OutgoingPacket& packet) {
  // A fast resend is still on the wire and its bytes are already counted; after a timeout they
  // were taken off and count again. This must run before the lines below change the fields that it
  // depends on.
  if (!packet.IsOnWire()) congestion_.OnSent(packet.PayloadSize(), packet.transmissions == 0);
  packet.needs_resend = false;
  // Each copy overwrites the time, so the packet's age counts from the latest sending.
  packet.sent_us = now_.us;
  ++packet.transmissions;

  UtpHeader header{.type = packet.type, .seq_nr = seq_nr, .ack_nr = ack_nr_};
  Bytes extension;
  if (packet.type == UtpPacketType::Syn) {
    header.first_extension = UtpExtension::Identity;
    extension = ByteWriter{}.Append(own_identity_.info_hash).Append(own_identity_.peer_id).Take();
  }
  SendDatagram(header, extension, packet.payload);
}

void UtpConnection::SendFin() {
  if (in_flight_.empty()) congestion_.RestartTimeout(now_);
  OutgoingPacket* newest = FindPacket(static_cast<uint16_t>(seq_nr_ - 1));
  // A packet that was never sent can still become the fin, keeping its payload and number.
  // Otherwise the fin takes the slot that AdmitBacklog left free.
  if (newest && newest->transmissions == 0) {
    newest->type = UtpPacketType::Fin;
  } else {
    Enqueue({.type = UtpPacketType::Fin});
  }
  // Read only now, since Enqueue may have advanced seq_nr_.
  const auto fin_seq_nr = static_cast<uint16_t>(seq_nr_ - 1);
  Trace("%s : seed [%5d]: send utp close, pkt_seq_nr:%d, pkt_ack_nr:%d", fin_seq_nr, ack_nr_);
  Flush();
  // There is no later chance, so it does not wait for the window or the quota.
  if (OutgoingPacket& fin = *in_flight_.back(); fin.transmissions == 0) SendPacket(fin_seq_nr, fin);
}

// Only measures what an acknowledgement covers; removal is left to RemoveAcked and OnSelectiveAck.
UtpConnection::Acknowledged UtpConnection::CountAcked(const UtpPacket& packet) {
  Acknowledged acked;
  // With oldest 100, ack_nr 102 gives 3. An old ack_nr of 98 wraps to 65535, exceeds the slots in
  // flight and counts as none.
  const auto count = static_cast<uint16_t>(packet.header.ack_nr + 1 - OldestSeqNr());
  if (count <= in_flight_.size()) acked.packets = count;
  for (uint16_t i = 0; i < acked.packets; ++i) CountPacket(static_cast<uint16_t>(OldestSeqNr() + i), acked);
  if (packet.selective_ack) {
    // Bit 0 means ack_nr + 2, because ack_nr + 1 is the packet the peer is still missing.
    CountSelectiveAcked(static_cast<uint16_t>(packet.header.ack_nr + 2), *packet.selective_ack, acked);
  }
  return acked;
}

void UtpConnection::CountSelectiveAcked(uint16_t base, ByteSpan mask, Acknowledged& acked) {
  for (size_t bit = 0; bit < mask.size() * 8; ++bit) {
    if (IsBitSet(mask, bit)) CountPacket(static_cast<uint16_t>(base + bit), acked);
  }
}

void UtpConnection::CountPacket(uint16_t seq_nr, Acknowledged& acked) {
  const OutgoingPacket* packet = FindPacket(seq_nr);
  if (!packet || packet->transmissions == 0) return;
  acked.bytes += packet->PayloadSize();
  // Resent packets count here too, by the age of their latest copy, whereas AckPacket takes no RTT
  // sample from them.
  acked.min_rtt_us = std::min(acked.min_rtt_us, packet->AgeUs(now_));
}

// The count must not exceed the slots in flight, which CountAcked ensures. Slots already emptied
// by a selective ack are popped as well; a packet that was never sent stops the loop and stays
// queued.
void UtpConnection::RemoveAcked(uint16_t count) {
  for (; count > 0 && AckPacket(OldestSeqNr()) != AckResult::NeverSent; --count) in_flight_.pop_front();
}

UtpConnection::AckResult UtpConnection::AckPacket(uint16_t seq_nr) {
  const OutgoingPacket* packet = FindPacket(seq_nr);
  if (!packet) return AckResult::AlreadyGone;
  if (packet->transmissions == 0) return AckResult::NeverSent;

  // After a resend nobody knows which copy is being acknowledged.
  if (packet->transmissions == 1) congestion_.AddRttSample(static_cast<uint32_t>(packet->AgeUs(now_) / 1000), now_);
  congestion_.RestartTimeout(now_);
  // CheckTimeout has already taken the bytes of a packet marked for resend off the wire; doing it
  // again would count them twice.
  if (packet->IsOnWire()) congestion_.OnLeftWire(packet->PayloadSize());
  unacknowledged_bytes_ -= packet->PayloadSize();
  // The slot is emptied, not erased, so that the packets behind it keep their index.
  in_flight_[static_cast<uint16_t>(seq_nr - OldestSeqNr())].reset();
  return AckResult::Removed;
}

// Restores the rule that the front slot holds a packet, which CheckTimeout needs when it
// dereferences it. Gaps further back wait until everything before them is gone.
void UtpConnection::DropEmptySlots() {
  while (!in_flight_.empty() && !in_flight_.front()) in_flight_.pop_front();
}

void UtpConnection::OnSelectiveAck(uint16_t base, ByteSpan mask) {
  // With no slots, the size minus one below would wrap and let every number pass the window test.
  if (in_flight_.empty()) return;
  std::vector<uint16_t> lost;
  uint32_t later_packets = 0;
  const auto is_lost = [&](uint16_t seq_nr, uint16_t reach) {
    // A number before fast_resend_seq_nr_ wraps to a huge distance and is refused, so a gap is not
    // fast resent twice. duplicate_acks_ is the count from the previous mask: with a threshold of
    // 3, going from 2 to 4 triggers a resend, but staying at 4 does not.
    return static_cast<uint16_t>(seq_nr - fast_resend_seq_nr_) < reach && later_packets >= settings_.duplicate_acks &&
           duplicate_acks_ < settings_.duplicate_acks && lost.size() < kMaxResendCandidates;
  };

  // Going from new to old lets later_packets grow before older gaps are judged. Bit -1 is the gap
  // just before the mask and has no bit to read.
  for (int bit = static_cast<int>(mask.size()) * 8 - 1; bit >= -1; --bit) {
    const auto seq_nr = static_cast<uint16_t>(base + bit);
    // Skips numbers outside the window and also the oldest packet. With seq_nr_ 110 and ten slots,
    // 109 gives 0 and 101 gives 8, which pass; 100 gives 9 and is skipped.
    if (static_cast<uint16_t>(seq_nr_ - seq_nr - 1) >= in_flight_.size() - 1) continue;
    ++later_packets;
    const OutgoingPacket* packet = FindPacket(seq_nr);
    if (!packet || packet->transmissions == 0) continue;

    if (bit >= 0 && IsBitSet(mask, static_cast<size_t>(bit))) {
      Trace("%s: seed [%5d] selective ack_nr:%d received", seq_nr);
      AckPacket(seq_nr);
    } else if (is_lost(seq_nr, kMaskResendReach)) {
      Trace("%s: seed [%5d] selective ack_nr:%d resending  , duplicate ack %d, last dup:%d", seq_nr, later_packets,
            duplicate_acks_);
      lost.push_back(seq_nr);
    } else {
      Trace("%s: seed [%5d] selective ack_nr:%d not-resend , duplicate ack %d, last dup:%d", seq_nr, later_packets,
            duplicate_acks_);
    }
  }
  const auto first_gap = static_cast<uint16_t>(base - 1);
  // The loop skips the oldest packet, which is this gap once everything up to ack_nr has been
  // removed, so it is judged here.
  if (is_lost(first_gap, kFirstGapResendReach)) lost.push_back(first_gap);

  if (settings_.verbose) {
    std::string list;
    for (const uint16_t seq_nr : lost) list += Format("%d ", seq_nr);
    Trace("%s: seed [%5d] detect %d resend, packets: %s ", lost.size(), list);
  }
  FastResend(lost);
  duplicate_acks_ = later_packets;
}

void UtpConnection::FastResend(const std::vector<uint16_t>& lost_newest_first) {
  uint32_t resent = 0;
  // Walking the list backwards resends the oldest gaps first, which matters when fast_resends cuts
  // the round short.
  for (auto it = lost_newest_first.rbegin(); it != lost_newest_first.rend() && resent < settings_.fast_resends; ++it) {
    OutgoingPacket* packet = FindPacket(*it);
    if (!packet) continue;
    TraceSend("FR2Send", *it, *packet, /*is_recovery=*/true);
    stats_.fast_resent += packet->PayloadSize();
    SendPacket(*it, *packet);
    // Moves the mark past this packet, so that the next mask cannot ask for it or an older one
    // again.
    fast_resend_seq_nr_ = static_cast<uint16_t>(*it + 1);
    ++resent;
  }
  // The window shrinks once per round, however many packets were resent.
  if (resent > 0) congestion_.DecayWindow(now_);
}

// Needs a packet in the front slot. Returns false when the retries are used up and the connection
// has been closed.
bool UtpConnection::CheckTimeout() {
  const uint32_t old_timeout_ms = congestion_.TimeoutMs();
  if (!congestion_.BackOff(now_)) {
    Trace("%s: seed [%5d] over max timeout %d", congestion_.NextTimeoutMs());
    CloseWithReason(state_ == UtpState::SynSent ? UtpCloseReason::ConnectTimeout : UtpCloseReason::Timeout, now_);
    return false;
  }
  Trace("%s: seed [%5d] timeout detected, old timeout:%d, new timeout:%d", old_timeout_ms, congestion_.TimeoutMs());
  // Lets the next mask cross the threshold and start a fast resend again.
  duplicate_acks_ = 0;
  for (std::optional<OutgoingPacket>& packet : in_flight_) {
    if (!packet || !packet->IsOnWire()) continue;
    // Everything on the wire is taken as lost. Only the oldest packet goes out below; the others
    // wait for Flush and the window.
    packet->needs_resend = true;
    congestion_.OnLeftWire(packet->PayloadSize());
  }

  OutgoingPacket& oldest = *in_flight_.front();
  congestion_.RaiseQuotaTo(kUtpHeaderSize + oldest.PayloadSize());
  TraceSend("re-send", OldestSeqNr(), oldest, /*is_recovery=*/true);
  stats_.resent += oldest.PayloadSize();
  SendPacket(OldestSeqNr(), oldest);
  return true;
}

void UtpConnection::TraceSend(std::string_view kind, uint16_t seq_nr, const OutgoingPacket& packet, bool is_recovery) {
  if (!settings_.verbose) return;
  const auto left = static_cast<uint16_t>(seq_nr_ - seq_nr - 1);
  const std::string tail =
      is_recovery ? Format("left:%d, cur_window_packet:%d", left, in_flight_.size()) : Format("left %d", left);
  Trace(
      "%s: seed [%5d] %7s data, pkt_seq_nr:%5d, pkt_ack_nr:%5d, payload:%4d, flag:%d, quota:%d, max_window:%d, "
      "cur_window:%d, %s",
      kind, seq_nr, ack_nr_, packet.PayloadSize(), packet.type, congestion_.Quota(), congestion_.MaxWindow(),
      congestion_.CurWindow(), tail);
}
