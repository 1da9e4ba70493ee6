// What the peer manager reports to the API's queries and to the track log.
#include <algorithm>
#include <span>

#include "engine/core/util/ip_address.h"
#include "engine/peer/wire/peer_mgr.h"

namespace {

constexpr uint32_t kTotalsRateSeconds = 10;
constexpr uint32_t kRecordRateSeconds = 6;
constexpr uint32_t kWholeLife = 0;

// The peer chose these bytes; they must not end a line or a section of the track log.
std::string PrintableId(const PeerId& id) {
  std::string text{AsText(id)};
  const auto is_unsafe = [](char c) { return c < ' ' || c > '~' || c == '<' || c == '>' || c == ','; };
  std::ranges::replace_if(text, is_unsafe, '?');
  return text;
}

}  // namespace

bool CPeerMgr::IsSeed(const PeerRecord& peer) const { return piece_count_ != 0 && peer.bits.Count() == piece_count_; }

uint32_t CPeerMgr::CountSeeds() const {
  return std::ranges::count_if(peers_, [this](const auto& peer) { return IsSeed(*peer); });
}

PeerTotals CPeerMgr::GetStats() {
  return {.file_size = file_size_,
          .connections = connections_.size(),
          .upload_rate = meter_.UpRate(kTotalsRateSeconds),
          .download_rate = meter_.DownRate(kTotalsRateSeconds),
          .average_upload_rate = meter_.UpRate(kWholeLife),
          .average_download_rate = meter_.DownRate(kWholeLife),
          .bytes_uploaded = meter_.SentTotal()};
}

void CPeerMgr::GetStatRecord(PeerMgrStats& stats) {
  const uint32_t callers_size = stats.size;
  stats = counters_;
  stats.size = callers_size;
  stats.connections = connections_.size();
  stats.open_connections = connections_.size();
  stats.seeds = CountSeeds();
  // Seeds that have left still count as seeds.
  stats.leechers = stats.connections > stats.seeds ? stats.connections - stats.seeds : 0;
  stats.download_rate = meter_.DownRate(kRecordRateSeconds);
  stats.upload_rate = meter_.UpRate(kRecordRateSeconds);
  stats.last_tracker_request_tick = last_request_tick_;
}

void CPeerMgr::ExportPeers(PeerExportRequest& request) {
  request.peer_count = peers_.size();
  if (!request.records) return;
  auto peer = peers_.begin();
  for (PeerExportRecord& row : std::span{request.records, std::min(request.capacity, request.peer_count)}) {
    ExportPeer(**peer++, row);
  }
}

void CPeerMgr::ExportPeer(const PeerRecord& peer, PeerExportRecord& row) {
  row.ip = peer.ip;
  row.port = peer.port;
  std::ranges::copy(peer.peer_id, row.peer_id);
  row.nat_type = static_cast<uint32_t>(peer.nat_type);
  row.version = peer.version;
  row.state = static_cast<uint32_t>(peer.state);

  const PeerConnEntry* entry = FindConnection(peer.cid);
  if (entry && entry->connection->GetProtocol() != 0) row.protocol = entry->connection->GetProtocol();
  row.transport_bytes_sent = entry ? static_cast<uint32_t>(entry->connection->GetBytesSent()) : 0;
  row.transport_bytes_received = entry ? static_cast<uint32_t>(entry->connection->GetBytesReceived()) : 0;

  row.bytes_downloaded = peer.bytes_downloaded;
  row.pieces_received = peer.pieces_received;
  row.bytes_uploaded = peer.bytes_uploaded;
  row.requests_received = peer.requests_received;
  row.is_seed = IsSeed(peer);
  row.pieces_held = peer.bits.Count();
  row.piece_count = piece_count_;
  row.last_data_tick = peer.last_data_tick;
  row.last_request_tick = peer.last_request_tick;
}

std::string CPeerMgr::GetSeedList() const {
  std::string text = "<";
  for (const auto& peer : peers_) {
    const uint32_t percent = piece_count_ != 0 ? peer->bits.Count() * 100 / piece_count_ : 0;
    text += Format("%s:%d-ID(%s)-NAT(%d)-VER(%d)-STAT(%d)-FULL(%d%%)-DNVOL(%u)-UPVOL(%u),", IpToString(peer->ip),
                   ntohs(peer->port), PrintableId(peer->peer_id), peer->nat_type, peer->version, peer->state, percent,
                   peer->bytes_downloaded, peer->bytes_uploaded);
  }
  return text + ">";
}
