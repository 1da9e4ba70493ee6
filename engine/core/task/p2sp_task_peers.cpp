// The events of the tracker and of a task's peers. Every peer is a stranger.
#include <algorithm>
#include <new>
#include <utility>

#include "engine/core/config/policy.h"
#include "engine/core/log/engine_log.h"
#include "engine/core/task/p2sp_task.h"
#include "engine/peer/tracker/tracker.h"

namespace {

constexpr size_t kMaxPeerTorrents = 8;

}  // namespace

void CP2SPTask::AddPeers(ByteSpan reply, uint32_t tracker_ip, uint16_t tracker_port, uint32_t cost_ms) {
  m_pPeerMgr->OnPeerList(reply, tracker_ip, tracker_port, cost_ms);
}

void CP2SPTask::OnTrackerRelogin() {
  if (IsFinished()) {
    CTracker::Instance().Share(m_nTaskId, GetInfoHash());
  } else {
    m_pPeerMgr->SendRequestPeers();
  }
}

void CP2SPTask::AcceptPeer(std::shared_ptr<CPeerConn> connection) {
  if (const std::optional<uint32_t> cid = m_pPeerMgr->OnIncomingHandshake(std::move(connection))) OnPeerHandshake(*cid);
}

void CP2SPTask::OnPeerHandshake(uint32_t cid) {
  if (HasTorrent()) m_pPeerMgr->SetMetaRequestBudget(0);
  if (!m_pPeerMgr->OnHandshake(cid)) return;
  if (HasTorrent() && !m_pPieceMgr->IsLocked()) m_pPeerMgr->SendBitfield(cid, m_pPieceMgr->Bitfield().Data());
  if (const PeerConnEntry* entry = m_pPeerMgr->FindConnection(cid)) {
    const CPeerConn& peer = *entry->connection;
    m_pPieceMgr->InitPeerCid(cid, peer.GetIp(), peer.GetPort(), {}, peer.GetTransportKind(), peer.GetVersion());
  }
}

void CP2SPTask::OnPeerBitfield(uint32_t cid, ByteSpan bits) {
  m_pPeerMgr->OnBitfield(cid, bits);
  if (!IsContinueDownload()) return;
  m_pPieceMgr->SetPeerBitfield(cid, bits);
  RequestSlices(cid);
}

void CP2SPTask::OnPeerHave(uint32_t cid, uint32_t piece) {
  if (!IsContinueDownload()) return;
  m_pPeerMgr->OnHave(cid, piece);
  m_pPieceMgr->SetPeerHave(cid, piece);
  RequestSlices(cid);
}

void CP2SPTask::OnPeerInterested(uint32_t cid) { m_pPeerMgr->OnInterested(cid); }

void CP2SPTask::OnPeerUnchoke(uint32_t cid) {
  if (IsContinueDownload()) RequestSlices(cid);
}

void CP2SPTask::OnPeerPiece(uint32_t cid, uint32_t piece, uint32_t begin, Payload data) {
  const uint32_t length = data.Size();
  const uint32_t end = begin + length;
  // Else a peer could write anywhere in the file.
  if (!IsContinueDownload() || end <= begin || !m_pPieceMgr->IsRequested(cid, piece, begin, end)) return;

  if (!WriteData(cid, m_pPieceMgr->Geometry().PieceOffset(piece) + begin, std::move(data))) {
    m_pPieceMgr->CancelCID(cid);
    EngineLog().Info(L"[%d.%3d] p2p CancelCID", m_nTaskId, cid);
    return;
  }
  m_pPeerMgr->OnPieceData(cid, length);
  if (m_pPieceMgr->WriteSlice(cid, piece, begin, end)) return;
  if (m_pPieceMgr->Status() == PieceStatus::RangeDone) {
    RequestSlices(cid);
  } else {
    EngineLog().Info(L"[%d.%3d] WriteSlice fail, Delete ", m_nTaskId, cid);
    m_pPieceMgr->CancelCID(cid);
  }
}

void CP2SPTask::OnPeerRequest(uint32_t cid, const PeerRequest& request) {
  const FileGeometry& geometry = m_pPieceMgr->Geometry();
  if (request.index > geometry.piece_count) {
    EngineLog().Error(L"[%d.%3d] DataReq Index Error Index = %d  MaxIndex = %d ", m_nTaskId, cid, request.index,
                      geometry.piece_count);
    return;
  }
  if (request.length == 0) return;
  const uint64_t offset = geometry.PieceOffset(request.index) + request.begin;
  if (offset > geometry.length) {
    EngineLog().Error(L"[%d.%3d] Read FilePos Error Offset= %I64d FileLen = %I64d ", m_nTaskId, cid, offset,
                      geometry.length);
    return;
  }
  // The file is sized without being zeroed: outside the pieces held lies whatever was on the disk before.
  if (request.length > kSliceSize || !m_pPieceMgr->Holds(request.index, request.begin, request.length)) return;
  if (m_pPeerMgr->OnRequest(cid, request.index, request.begin, request.length))
    ReadForPeer(cid, offset, request.length);
}

void CP2SPTask::OnPeerCancel(uint32_t cid, const PeerRequest& request) {
  m_pPeerMgr->OnCancel(cid, request.index, request.begin, request.begin + request.length);
}

void CP2SPTask::OnPeerMetaData(uint32_t cid, ByteSpan torrent) try {
  if (HasTorrent()) {
    EngineLog().Info(L"[%d.%3d] [Meta] 冗余p2p获取", m_nTaskId, cid);
  } else if (torrent.empty() || torrent.size() > kMaxTorrentSize) {
    return;
  } else if (m_pPieceMgr->FileLen() == 0) {
    // Those that came earlier go first.
    KeepPeerTorrent(cid, torrent);
    if (!PeerTorrentsWait()) LoadPeerTorrents();
  } else if (LoadTorrent(torrent, TorrentState::Peer)) {
    EngineLog().Info(L"[%d.%3d] [Meta] p2p load ok. filesize: %u, pieces %d", m_nTaskId, cid, m_pPieceMgr->FileLen(),
                     m_pPieceMgr->Geometry().piece_count);
  } else {
    EngineLog().Error(L"[%d.%3d] [Meta] p2p load ErrorCode = %d ", m_nTaskId, cid, m_pPieceMgr->Status());
  }
  if (IsContinueDownload()) RequestSlices(cid);
} catch (const std::bad_alloc&) {
  Fail(ERROR_NOT_ENOUGH_MEMORY, kLinePeerTorrentMemory);
}

// The HTTP sources until the HTTP manager gives up on them, the meta server until its answer is in or has failed.
bool CP2SPTask::MayServerTellLength() const {
  return (HasHttpMode() && !HasStoppedHttp()) || m_bMetaPending || m_pMetaConn != nullptr;
}

// A server that never answers, such as one that drops every connection attempt, would hold them for ever; and when
// no server tells the length, a wrong one can only make the last piece fail its check, never the file verify.
bool CP2SPTask::PeerTorrentsWait(uint32_t now) const {
  const uint32_t wait_ms = ActivePolicy[Policy::TASKTIMEOUT] * 1000;
  return MayServerTellLength() && !(m_dwPeerTorrentTick && now - *m_dwPeerTorrentTick >= wait_ms);
}

// Whoever has the piece hashes can give a torrent any length, and a checksum to match, so a peer's torrent waits for a
// server to tell the length. The deployment's torrents carry no checksum, so honest ones are not lost meanwhile either.
void CP2SPTask::KeepPeerTorrent(uint32_t cid, ByteSpan torrent) {
  CTorrent parsed;
  if (!parsed.LoadTorrent(torrent) || !parsed.CompareInfoHash(GetInfoHashHex())) {
    EngineLog().Error(L"[%d.%3d] [Meta] p2p load ErrorCode = %d ", m_nTaskId, cid, PieceStatus::InvalidTorrent);
    return;
  }
  if (!m_dwPeerTorrentTick) m_dwPeerTorrentTick = GetTickCount();
  // Honest peers agree on one length, so a stranger can crowd them out only with a flood of others.
  const auto claims_it = [&](const auto& kept) { return kept.first == parsed.FileLength(); };
  if (m_PeerTorrents.size() < kMaxPeerTorrents && std::ranges::none_of(m_PeerTorrents, claims_it)) {
    m_PeerTorrents.emplace_back(parsed.FileLength(), ToBytes(torrent));
  }
  EngineLog().Info(L"[%d.%3d] [Meta] p2p load waits for the length. filesize: %I64d", m_nTaskId, cid,
                   parsed.FileLength());
}

// Once the length is known, or the wait is over. Then each is judged as a peer's torrent is, and the first that loads
// is the task's torrent.
void CP2SPTask::LoadPeerTorrents() {
  for (const auto& [length, torrent] : std::exchange(m_PeerTorrents, {})) {
    if (HasTorrent()) return;
    if (LoadTorrent(torrent, TorrentState::Peer)) {
      EngineLog().Info(L"[%d.] [Meta] p2p load ok. filesize: %I64d, pieces %d", m_nTaskId, m_pPieceMgr->FileLen(),
                       m_pPieceMgr->Geometry().piece_count);
    } else {
      EngineLog().Error(L"[%d.] [Meta] p2p load ErrorCode = %d ", m_nTaskId, m_pPieceMgr->Status());
    }
  }
}

void CP2SPTask::ForgetPeerTorrents() {
  m_PeerTorrents = {};
  m_dwPeerTorrentTick.reset();
}

void CP2SPTask::OnPeerMetaRequest(uint32_t cid) {
  if (HasTorrent()) m_pPeerMgr->SendMetaFile(cid, m_pPieceMgr->Torrent()->Raw());
}

void CP2SPTask::OnPeerClose(uint32_t cid, uint32_t reason) { m_pPeerMgr->OnDisconnect(cid, reason); }

void CP2SPTask::OnSeedDisconnect(uint32_t cid) { m_pPeerMgr->DisconnectSeed(cid); }
