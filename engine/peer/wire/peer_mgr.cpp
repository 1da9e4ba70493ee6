// The peer list and the life of the connections.
#include "engine/peer/wire/peer_mgr.h"

#include <algorithm>
#include <utility>

#include "engine/core/config/policy.h"
#include "engine/core/log/engine_log.h"
#include "engine/core/util/cid_allocator.h"
#include "engine/core/util/convert.h"
#include "engine/core/util/ip_address.h"
#include "engine/core/util/piece_size.h"
#include "engine/peer/tracker/tracker.h"
#include "engine/peer/tracker/tracker_protocol.h"

namespace {

// With fewer entries the tracker has told all it knows, and asking again soon is of no use.
constexpr size_t kFullListEntries = 50;
constexpr uint32_t kSamePeerAgainCode = 504;
constexpr std::string_view kRecordIdPrefix = "NuvP0000";

// What strangers can make one task hold.
constexpr size_t kMaxRecords = 1000;
constexpr size_t kMaxUnaskedConnections = 100;
constexpr uint32_t kIdleBeforeKickMs = 10000;

uint32_t PolicyMs(Policy seconds) { return ActivePolicy[seconds] * 1000; }

// The tracker passes on only the last twelve bytes of an id, so only they tell peers apart.
PeerId RecordId(ByteSpan id) {
  PeerId record_id{};
  const auto rest = std::ranges::copy(kRecordIdPrefix, record_id.begin()).out;
  std::ranges::copy(id.last(record_id.size() - kRecordIdPrefix.size()), rest);
  return record_id;
}

// When two peers call each other at once and each gives up its own call for the other's, neither is left. So the one
// with the lower id keeps its own.
bool OwnCallPrevails(const PeerConnEntry& entry) {
  const bool awaits_answer = entry.peer->state == PeerState::New && entry.connection->IsHandshakeSent();
  return awaits_answer && RecordId(EnginePeerId.Get()) < entry.peer->peer_id;
}

uint32_t IdleMs(const PeerConnEntry& entry, uint32_t now) {
  uint32_t idle_ms = now - entry.connect_tick;
  for (const uint32_t tick : {entry.peer->last_data_tick, entry.peer->last_request_tick}) {
    if (tick != 0) idle_ms = std::min(idle_ms, now - tick);
  }
  return idle_ms;
}

}  // namespace

CPeerMgr::CPeerMgr() : request_interval_ms_(PolicyMs(Policy::P2PFULLQRY)) {}

CPeerMgr::~CPeerMgr() { CloseAll(); }

void CPeerMgr::Init(std::wstring_view info_hash, uint64_t file_size, uint32_t task_id, uint32_t max_peers) {
  HexToHash(info_hash, info_hash_);
  SetFileSize(file_size);
  task_id_ = task_id;
  max_peers_ = max_peers;
}

void CPeerMgr::SetFileSize(uint64_t file_size) {
  if (file_size == 0 || file_size_ != 0) return;
  file_size_ = file_size;
  piece_count_ = static_cast<uint32_t>(DivideRoundingUp(file_size, GetPieceSize(static_cast<uint32_t>(file_size))));
}

void CPeerMgr::OnTick(uint32_t now) {
  if (connections_.size() < max_peers_ / 5 && now - last_request_tick_ > request_interval_ms_) SendRequestPeers();
}

bool CPeerMgr::SendRequestPeers() {
  EngineLog().Debug(L"SendRequestPeers");
  ++counters_.tracker_requests;
  CTrackLog::Instance().AddEvent(task_id_, "GETPEER_REQ", "");
  last_request_tick_ = GetTickCount();
  return CTracker::Instance().GetPeers(task_id_, info_hash_);
}

bool CPeerMgr::OnPeerList(ByteSpan bytes, uint32_t tracker_ip, uint16_t tracker_port, uint32_t cost_ms) {
  const std::optional<PeerListReply> reply = ParsePeerListReply(bytes);
  if (!reply) {
    EngineLog().Error(L"[%d.] Tracker返回非法的PEERS信息", task_id_);
    return false;
  }
  const bool from_notify = reply->list_flag == kNotifyListFlag;
  if (!from_notify) {
    counters_.tracker_all_peers = reply->total_peers;
    counters_.tracker_all_seeds = reply->total_seeds;
    CTrackLog::Instance().AddEvent(
        task_id_, "GETPEER", "RES(%d)-CNT(%d)-ALLPEER(%d)-ALLSEED(%d)-IP(%s)-PORT(%d)-COST(%d)", reply->result,
        reply->announced_count, reply->total_peers, reply->total_seeds, IpToString(tracker_ip), tracker_port, cost_ms);
  }
  EngineLog().Info(L"[%d.] 返回PEER hash %s, count %d, server_peer %d, server_seed %d", task_id_,
                   HashToHex(reply->info_hash), reply->announced_count, reply->total_peers, reply->total_seeds);
  if (reply->result != 0) {
    EngineLog().Error(L"[%d.] result = %d ，Tracker没有返回PEERS信息", task_id_, reply->result);
    return false;
  }
  if (reply->entries.empty()) {
    EngineLog().Error(L"[%d.] 没有返回PEERS", task_id_);
    return false;
  }

  const sockaddr_in own = CTracker::Instance().GetWanAddress();
  for (const TrackerPeerEntry& entry : std::span{reply->entries}.first(std::min(reply->entries.size(), max_peers_))) {
    const PeerRecord listed{.ip = entry.ip,
                            .port = entry.port,
                            .replace = from_notify,
                            .version = entry.version,
                            .nat_type = entry.nat_type,
                            .peer_id = RecordId(entry.id_tail)};
    if (listed.ip != own.sin_addr.s_addr || listed.port != own.sin_port) ConnectListedPeer(listed);
  }
  request_interval_ms_ = PolicyMs(reply->entries.size() >= kFullListEntries ? Policy::P2PFULLQRY : Policy::P2PPARTQRY);
  return true;
}

void CPeerMgr::ConnectListedPeer(const PeerRecord& listed) {
  if (const PeerRecord* known = FindPeer(listed.ip, listed.port)) {
    if (!listed.replace || known->state == PeerState::Connected) return;
    EngineLog().Debug(L"Free duplicated cid %d", known->cid);
    ForgetPeer(known->cid);
  }
  if (listed.replace && !MakeRoomForUnasked()) return;

  const uint32_t cid = CCidAllocator::Instance().Allocate(ConnectionKind::Peer);
  if (!ConnectPeer(cid, AddPeer(listed))) CloseConnection(cid, CloseReason::P2pConn, 0);
}

std::optional<uint32_t> CPeerMgr::OnIncomingHandshake(std::shared_ptr<CPeerConn> connection) {
  const PeerRecord caller{.ip = connection->GetIp(),
                          .port = connection->GetPort(),
                          .replace = true,
                          .version = static_cast<uint16_t>(connection->GetVersion()),
                          .nat_type = connection->GetNatType(),
                          .peer_id = RecordId(connection->GetPeerId())};
  const PeerRecord* same_address = FindPeer(caller.ip, caller.port);
  if (same_address) EngineLog().Debug(L"Peer Duplicated %s %d", IpToString(caller.ip), ntohs(caller.port));

  const auto same_peer = std::ranges::find_if(connections_, [&](const auto& open) {
    return open.second.peer->ip == caller.ip && open.second.peer->peer_id == caller.peer_id;
  });
  if (same_peer != connections_.end()) {
    if (OwnCallPrevails(same_peer->second)) return std::nullopt;
    CloseConnection(same_peer->first, CloseReason::P2pConn, kSamePeerAgainCode);
  }
  if (same_address) ForgetPeer(same_address->cid);
  if (!MakeRoomForUnasked()) return std::nullopt;

  const uint32_t cid = CCidAllocator::Instance().Allocate(ConnectionKind::Peer);
  if (!AddIncoming(cid, AddPeer(caller), std::move(connection))) {
    CloseConnection(cid, CloseReason::P2pConn, 0);
    EngineLog().Debug(L"Remove cid %d ", cid);
    return std::nullopt;
  }
  ++counters_.accepted_connections;
  return cid;
}

// At the limit a newcomer gets in only in place of a peer that has long been idle.
bool CPeerMgr::MakeRoomForUnasked() {
  const uint32_t now = GetTickCount();
  size_t count = 0;
  std::optional<uint32_t> idlest;
  uint32_t longest_idle_ms = kIdleBeforeKickMs;
  for (const auto& [cid, entry] : connections_) {
    if (!entry.peer->replace) continue;
    ++count;
    if (IdleMs(entry, now) < longest_idle_ms) continue;
    longest_idle_ms = IdleMs(entry, now);
    idlest = cid;
  }
  if (count < kMaxUnaskedConnections) return true;
  if (idlest) CloseConnection(*idlest, CloseReason::KickPeer, 0);
  return idlest.has_value();
}

std::shared_ptr<PeerRecord> CPeerMgr::AddPeer(const PeerRecord& peer) {
  if (peers_.size() >= kMaxRecords) {
    const auto oldest_closed = std::ranges::find(peers_, PeerState::Closed, &PeerRecord::state);
    if (oldest_closed != peers_.end()) peers_.erase(oldest_closed);
  }
  return peers_.emplace_back(std::make_shared<PeerRecord>(peer));
}

void CPeerMgr::RemovePeer(uint32_t cid) {
  const auto peer = std::ranges::find(peers_, cid, &PeerRecord::cid);
  if (peer != peers_.end()) peers_.erase(peer);
}

void CPeerMgr::ForgetPeer(uint32_t cid) {
  RemovePeer(cid);
  CloseConnection(cid, CloseReason::Release, 0);
}

PeerConnEntry& CPeerMgr::AddEntry(uint32_t cid, const std::shared_ptr<PeerRecord>& peer,
                                  std::shared_ptr<CPeerConn> connection) {
  peer->cid = cid;
  connection->SetReverseConnect(peer->replace);
  connection->SetTask(task_id_, cid, info_hash_);
  PeerConnEntry& entry = connections_[cid];
  entry.connection = std::move(connection);
  entry.peer = peer;
  return entry;
}

bool CPeerMgr::ConnectPeer(uint32_t cid, const std::shared_ptr<PeerRecord>& peer) {
  const PeerConnEntry& entry = AddEntry(cid, peer, std::make_shared<CPeerConn>());
  entry.connection->SetPeer(peer->ip, peer->port, peer->nat_type, peer->version, peer->peer_id);
  if (!entry.connection->Connect()) return false;
  TrackConnect(cid, entry);
  return true;
}

bool CPeerMgr::AddIncoming(uint32_t cid, const std::shared_ptr<PeerRecord>& peer,
                           std::shared_ptr<CPeerConn> connection) {
  const PeerConnEntry& entry = AddEntry(cid, peer, std::move(connection));
  if (!entry.connection->StartIncoming()) return false;
  TrackConnect(cid, entry);
  return true;
}

void CPeerMgr::TrackConnect(uint32_t cid, const PeerConnEntry& entry) const {
  CTrackLog::Instance().AddEvent(task_id_, "CIDCONN", "ID(%u)-TYPE(p2p)-IP(%s)-PORT(%d)-NAT(%d)-type(%u)", cid,
                                 IpToString(entry.peer->ip), ntohs(entry.peer->port), entry.peer->nat_type,
                                 entry.connection->GetTransportKind());
}

bool CPeerMgr::CloseConnection(uint32_t cid, CloseReason reason, uint32_t error_code) {
  auto closed = connections_.extract(cid);
  if (!closed) return false;
  ReleaseEntry(cid, closed.mapped(), reason, error_code);
  if (close_handler_) close_handler_(cid);
  return true;
}

void CPeerMgr::CloseAll() {
  peers_.clear();
  for (auto& [cid, entry] : connections_) ReleaseEntry(cid, entry, CloseReason::Release, 0);
  connections_.clear();
}

void CPeerMgr::ReleaseEntry(uint32_t cid, PeerConnEntry& entry, CloseReason reason, uint32_t error_code) const {
  CTrackLog::Instance().AddEvent(
      task_id_, "CIDCLOSE",
      "ID(%u)-TYPE(p2p)-REASON(%s)-ERRCODE(%u)-Vol(%I64d)-Rate(%u)-ConnMs(%d)-BitMs(%d)-Protocol(%d)-%s", cid,
      CloseReasonName(reason), error_code, entry.meter.ReceivedTotal(), entry.meter.DownRate(0), entry.handshake_ms,
      entry.bitfield_ms, entry.connection->GetProtocol(), entry.connection->GetStatsText());
  entry.peer->state = PeerState::Closed;
  CCidAllocator::Instance().Release(cid);
  entry.connection->CloseTransport();
}

PeerConnEntry* CPeerMgr::FindConnection(uint32_t cid) {
  const auto found = connections_.find(cid);
  return found != connections_.end() ? &found->second : nullptr;
}

PeerRecord* CPeerMgr::FindPeer(uint32_t ip, uint16_t port) {
  const auto found =
      std::ranges::find_if(peers_, [&](const auto& peer) { return peer->ip == ip && peer->port == port; });
  return found != peers_.end() ? found->get() : nullptr;
}
