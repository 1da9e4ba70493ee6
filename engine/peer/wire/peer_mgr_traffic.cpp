// What the task sends to its peers, and what their messages set off.
#include <algorithm>

#include "engine/core/log/engine_log.h"
#include "engine/core/queue/task_queue.h"
#include "engine/core/util/ip_address.h"
#include "engine/net/bandwidth_limiter.h"
#include "engine/peer/wire/peer_mgr.h"
#include "engine/peer/wire/peer_transport.h"

namespace {

// While the file's size is unknown; no torrent has that many pieces.
constexpr size_t kMaxBitfieldBytes = 4096;
constexpr uint32_t kMaxReadsUnderWay = 32;

// `queued` is what the peer is owed already. It has not been counted against the budget yet.
bool MustParkRequest(const PeerRecord& peer, uint64_t queued) {
  if (GetIpClass(peer.ip) == IpClass::Private) return false;
  return IsUploadOverBudget() || (GetUploadSpeedLimit() != 0 && queued >= GetUploadSpeedLimit());
}

}  // namespace

IpClass GetIpClass(uint32_t ip) {
  const uint32_t first = ntohl(ip) >> 24;
  const uint32_t second = ntohl(ip) >> 16 & 0xFF;
  if (first == 0 || first == 255 || (first == 169 && second == 254)) return IpClass::Invalid;
  return IsPrivateIp(ip) ? IpClass::Private : IpClass::Public;
}

PeerConnEntry* CPeerMgr::FindConnected(uint32_t cid) {
  PeerConnEntry* entry = FindConnection(cid);
  return entry && entry->peer->state == PeerState::Connected ? entry : nullptr;
}

bool CPeerMgr::SendRequest(uint32_t cid, uint32_t index, uint32_t begin, uint32_t end) {
  const PeerConnEntry* entry = FindConnected(cid);
  return entry && entry->connection->SendRequest(index, begin, end - begin);
}

bool CPeerMgr::SendPiece(uint32_t cid, uint32_t index, uint32_t begin, ByteSpan data) {
  counters_.bytes_uploaded += data.size();
  PeerConnEntry* entry = FindConnected(cid);
  if (!entry) return false;
  entry->bytes_being_read -= std::min<uint64_t>(entry->bytes_being_read, data.size());
  if (entry->reads_under_way > 0) --entry->reads_under_way;
  meter_.Add(data.size(), RateDirection::Sent);
  entry->meter.Add(data.size(), RateDirection::Sent);
  entry->peer->bytes_uploaded += data.size();
  return entry->connection->SendPiece(index, begin, data);
}

bool CPeerMgr::SendBitfield(uint32_t cid, ByteSpan bits) {
  const PeerConnEntry* entry = FindConnected(cid);
  return entry && entry->connection->SendBitfield(bits);
}

bool CPeerMgr::SendMetaRequest(uint32_t cid) {
  const PeerConnEntry* entry = FindConnected(cid);
  return entry && entry->connection->SendMetaReq(info_hash_);
}

bool CPeerMgr::SendMetaFile(uint32_t cid, ByteSpan torrent) {
  ++counters_.meta_responses_sent;
  counters_.meta_bytes_sent += torrent.size();
  const PeerConnEntry* entry = FindConnected(cid);
  return entry && entry->connection->SendMetaRsp(torrent);
}

void CPeerMgr::BroadcastHave(uint32_t index) {
  for (const auto& [cid, entry] : connections_) {
    const PeerRecord& peer = *entry.peer;
    if (peer.state == PeerState::Connected && !peer.bits.Empty() && !peer.bits.IsSet(index)) {
      entry.connection->SendHave(index);
    }
  }
}

bool CPeerMgr::OnHandshake(uint32_t cid) {
  PeerConnEntry* entry = FindConnection(cid);
  if (!entry) return false;
  entry->peer->state = PeerState::Connected;
  entry->handshake_ms = static_cast<int32_t>(GetTickCount() - entry->connect_tick);
  if (meta_request_budget_ > 0) {
    --meta_request_budget_;
    SendMetaRequest(cid);
  }
  return true;
}

bool CPeerMgr::OnBitfield(uint32_t cid, ByteSpan bits) {
  PeerConnEntry* entry = FindConnection(cid);
  if (!entry) return false;
  // The record keeps the bits long after the peer has gone.
  const size_t most = piece_count_ != 0 ? (piece_count_ + 7) / 8 : kMaxBitfieldBytes;
  entry->peer->bits.Assign(bits.first(std::min(bits.size(), most)));
  entry->bitfield_ms = static_cast<int32_t>(GetTickCount() - entry->connect_tick);
  return entry->connection->SendInterested();
}

bool CPeerMgr::OnHave(uint32_t cid, uint32_t index) {
  const PeerConnEntry* entry = FindConnection(cid);
  return entry && entry->peer->bits.SetBit(index);
}

bool CPeerMgr::OnInterested(uint32_t cid) {
  const PeerConnEntry* entry = FindConnection(cid);
  return entry && entry->connection->SendUnchoke();
}

bool CPeerMgr::OnRequest(uint32_t cid, uint32_t index, uint32_t begin, uint32_t length) {
  PeerConnEntry* entry = FindConnection(cid);
  if (!entry) return false;
  PeerRecord& peer = *entry->peer;
  ++counters_.requests_received;
  counters_.last_requested_piece = index;
  counters_.last_requester_ip = peer.ip;
  counters_.last_requester_port = peer.port;
  ++peer.requests_received;
  peer.last_requested_piece = index;
  peer.last_request_tick = GetTickCount();

  const uint64_t queued = entry->bytes_being_read + entry->connection->GetUnsentBytes();
  if (MustParkRequest(peer, queued)) {
    entry->connection->QueueRequest({index, begin, length});
    return false;
  }
  // Each read also costs a place in two queues, however few bytes it is for.
  if (queued + length > kMaxUnsentPeerBytes || entry->reads_under_way >= kMaxReadsUnderWay) {
    CloseConnection(cid, CloseReason::KickPeer, 0);
    return false;
  }
  entry->bytes_being_read += length;
  ++entry->reads_under_way;
  return true;
}

bool CPeerMgr::OnPieceData(uint32_t cid, uint32_t length) {
  PeerConnEntry* entry = FindConnection(cid);
  if (!entry) return false;
  meter_.Add(length, RateDirection::Received);
  entry->meter.Add(length, RateDirection::Received);
  entry->peer->bytes_downloaded += length;
  ++entry->peer->pieces_received;
  entry->peer->last_data_tick = GetTickCount();
  counters_.bytes_downloaded += length;
  return true;
}

bool CPeerMgr::OnCancel(uint32_t cid, uint32_t index, uint32_t begin, uint32_t end) {
  const PeerConnEntry* entry = FindConnection(cid);
  return entry && entry->connection->SendCancel(index, begin, end - begin);
}

bool CPeerMgr::OnDisconnect(uint32_t cid, uint32_t reason) {
  return CloseConnection(cid, CloseReason::P2pConn, reason);
}

bool CPeerMgr::DisconnectSeed(uint32_t cid) { return CloseConnection(cid, CloseReason::Release, 0); }

void CPeerMgr::DisconnectSeeds() {
  if (piece_count_ == 0) return;
  for (const auto& [cid, entry] : connections_) {
    const PeerRecord& peer = *entry.peer;
    if (peer.state != PeerState::Connected || peer.bits.Count() < piece_count_) continue;
    EngineLog().Debug(L"[%d.%3d] Disconnect seed %s:%d", task_id_, cid, IpToString(peer.ip), ntohs(peer.port));
    TaskQueue::PostEvent1(task_id_, EVT_PEER_SEED_DONE, cid);
  }
}
