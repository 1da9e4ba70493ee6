/*
 * Sorts the datagrams of the shared port. Each is parsed and offered to the listed sockets through
 * Owns; a SYN that nobody claims opens a new socket, and other strays are remembered and answered
 * with a reset. Sockets enter the list in UtpSocket::Open and leave it in OnClosed, and the list
 * does not own them. Everything sent goes out through the tracker's port.
 */
#include "engine/peer/utp/utp_socket_mgr.h"

#include <algorithm>
#include <memory>

#include "engine/core/config/policy.h"
#include "engine/core/log/engine_log.h"
#include "engine/core/util/random.h"
#include "engine/peer/tracker/tracker.h"
#include "engine/peer/utp/utp_socket.h"

namespace {

// When the list is full, a new stray gets neither an entry nor a reset, which bounds both memory
// and replies.
constexpr size_t kMaxDropped = 1000;
constexpr uint32_t kDroppedLifeMs = 10000;

}  // namespace

CUtpSocketMgr& CUtpSocketMgr::Instance() {
  // Never destroyed: a process may exit while the network thread still runs.
  static CUtpSocketMgr& manager = *new CUtpSocketMgr;
  return manager;
}

void CUtpSocketMgr::AddSocket(UtpSocket* socket) {
  if (std::ranges::find(sockets_, socket) == sockets_.end()) sockets_.push_back(socket);
}

bool CUtpSocketMgr::RemoveSocket(UtpSocket* socket) { return std::erase(sockets_, socket) > 0; }

int CUtpSocketMgr::SendTo(ByteSpan datagram, const sockaddr_in& destination) {
  return CTracker::Instance().SendTo(datagram, HostPort(destination), HostIp(destination));
}

void CUtpSocketMgr::OnDatagram(ByteSpan datagram, const sockaddr_in& sender) {
  const std::optional<UtpPacket> packet = ParseUtpPacket(datagram);
  if (!packet) return;
  const UtpHeader& header = packet->header;

  // A packet with a fault is routed as well, since its header is enough to find the owner.
  const auto owner = std::ranges::find_if(sockets_, [&](UtpSocket* socket) { return socket->Owns(header, sender); });
  // Returns at once, because OnPacket may close the socket and change the list that the iterator
  // points into.
  if (owner != sockets_.end()) return (*owner)->OnPacket(*packet);
  // Refusing new connections must not cut off those that this engine opened.
  if (ActivePolicy[Policy::UTPENABLE_UP] == 0) return Refuse(header, sender);
  if (header.type != UtpPacketType::Syn) return OnStray(header, sender);
  // A damaged SYN gets no answer and opens nothing.
  if (packet->fault != UtpPacketFault::None) return;

  const auto socket = std::make_shared<UtpSocket>();
  // Accept creates the stream that OnPacket needs, so it comes first.
  socket->Accept(sender.sin_addr.s_addr, sender.sin_port);
  socket->OnPacket(*packet);
}

void CUtpSocketMgr::OnStray(const UtpHeader& header, const sockaddr_in& sender) {
  const uint32_t now = GetTickCount();
  PurgeDropped(now);
  const auto known = std::ranges::find_if(dropped_, [&](const DroppedSender& dropped) {
    return dropped.connection_id == header.connection_id && dropped.seq_nr == header.seq_nr &&
           HostIp(dropped.sender) == HostIp(sender) && HostPort(dropped.sender) == HostPort(sender);
  });
  if (known != dropped_.end()) {
    // A repeat only renews the entry. A sender that repeats the same packet every three seconds
    // therefore gets a single reset.
    known->last_seen_tick = now;
  } else if (dropped_.size() < kMaxDropped) {
    EngineLog().Debug(L"[UTP] %s:%d seed [%5d] Drop packet , pkt_seq_nr:%d, pkt_flags:%d", DottedIp(sender),
                      HostPort(sender), header.connection_id, header.seq_nr, header.type);
    dropped_.push_back({sender, header.connection_id, now, header.seq_nr});
    Refuse(header, sender);
  }
}

void CUtpSocketMgr::Refuse(const UtpHeader& header, const sockaddr_in& sender) {
  // Two engines that answered each other's resets would never stop.
  if (header.type == UtpPacketType::Rst) return;
  // The received number becomes the reset's acknowledgement. Its own number is random, as there is
  // no connection to take one from.
  SendReset(header.connection_id, header.seq_nr, static_cast<uint16_t>(Random32()), sender);
}

void CUtpSocketMgr::SendReset(uint16_t connection_id, uint16_t received_seq_nr, uint16_t own_seq_nr,
                              const sockaddr_in& destination) {
  SendTo(BuildUtpReset(connection_id, own_seq_nr, received_seq_nr), destination);
}

bool CUtpSocketMgr::AckPassiveConnect(uint32_t sequence) {
  return std::ranges::any_of(sockets_, [&](UtpSocket* socket) { return socket->AckPassiveConnect(sequence); });
}

void CUtpSocketMgr::PurgeDropped(uint32_t now) {
  // The unsigned difference survives the wrap of the tick count: from 0xFFFFFF00 to 0x100 is 512
  // ms.
  std::erase_if(dropped_, [&](const DroppedSender& dropped) { return now - dropped.last_seen_tick >= kDroppedLifeMs; });
}
