// The file's length, its torrent and the connection records.
#include "engine/core/piece/piece_mgr.h"

#include <new>

#include "common/files.h"

// Held bytes alone do not suffice, since a piece can be fully counted before the disk's verdict on
// it arrives. The first test keeps a manager without a length, where 0 equals 0 twice, from
// passing as complete.
bool PieceMgr::IsComplete() const {
  return FileLen() != 0 && counters_.Held() == FileLen() && pieces_.Count() == geometry_.piece_count;
}

bool PieceMgr::Holds(uint32_t piece, uint32_t begin, uint32_t length) const {
  // Widened before adding, because a peer chooses both numbers: begin 0xFFFFFFFF with length 2
  // would wrap to 1 in 32 bits and pass.
  return pieces_.IsSet(piece) && uint64_t{begin} + length <= geometry_.PieceLength(piece);
}

bool PieceMgr::SetFileLen(uint64_t length) try {
  if (!CheckUnlocked()) return false;
  if (length == 0) return Fail(PieceStatus::NoLength);
  if (FileLen() != 0) return Fail(PieceStatus::LengthSetAlready);
  if (length > kMaxFileLength) return Fail(PieceStatus::OutOfMemory);

  const FileGeometry geometry{length};
  // The tables that may run out of memory are built before `geometry_` is set, so after a failure
  // FileLen() is still 0 and the length may be set again.
  blocks_ = BlockTable{geometry.block_count};
  pieces_ = CBitField{geometry.PieceBitfieldBytes()};
  geometry_ = geometry;
  window_top_ = geometry.block_count - 1;
  for (auto& [cid, record] : records_) {
    // Each record carries its own copy of the geometry, taken when it was added, so the earlier
    // ones need the new length too.
    record.SetGeometry(length);
    if (!record.IsBusy()) continue;
    RangeEntry& open_range = record.ranges.front();
    // A connection that was busy before the length was known holds a range without a real end. It
    // now ends with the file, and the blocks from its write position onwards are claimed, so that
    // the searches see them as being fetched.
    open_range.end = length;
    blocks_.Claim(FileGeometry::BlockAt(open_range.write_position), geometry.block_count, cid);
  }
  return Succeed();
} catch (const std::bad_alloc&) {
  return Fail(PieceStatus::OutOfMemory);
}

bool PieceMgr::RestoreBitfield(ByteSpan bits) {
  if (!CheckUnlocked() || !CheckLength()) return false;
  if (bits.empty()) return Fail(PieceStatus::MissingArgument);
  const CBitField restored{bits};
  if (restored.Length() != geometry_.PieceBitfieldBytes()) return Fail(PieceStatus::BadBitfield);
  for (uint32_t piece = 0; piece < geometry_.piece_count; ++piece) {
    if (!restored.IsSet(piece)) continue;
    OnPieceVerified(piece);
    for (uint32_t block = geometry_.FirstBlock(piece); block < geometry_.EndBlock(piece); ++block) {
      // Only blocks not yet had are added, which keeps Held() equal to the bytes of the had
      // blocks. Restoring the same bitfield twice therefore adds nothing the second time.
      if (!blocks_.IsHad(block)) counters_.restored += geometry_.BlockLength(block);
      blocks_.SetOwner(block, BlockTable::kHad);
    }
  }
  return Succeed();
}

bool PieceMgr::LoadTorrentFromMemory(ByteSpan bytes, std::wstring_view file_id, TorrentOrigin origin) {
  if (!CheckUnlocked()) return false;
  if (bytes.empty() || file_id.empty()) return Fail(PieceStatus::MissingArgument);
  if (__LoadTorrent(bytes, file_id, origin)) return true;
  EngineLog().Debug(L"[__LoadTorrent] invalid torrent file! errcode:%08x", status_);
  return false;
}

bool PieceMgr::LoadTorrentFromFile(const std::wstring& path, std::wstring_view file_id) {
  if (!CheckUnlocked()) return false;
  if (path.empty() || file_id.empty()) return Fail(PieceStatus::MissingArgument);
  const auto bytes = ReadWholeFile(path, kMaxTorrentSize - 1);
  // A file above the size limit could be opened but is no usable torrent, so it falls through to
  // InvalidTorrent. The error code has to be read before another call replaces it.
  if (!bytes && GetLastError() != ERROR_FILE_TOO_LARGE) return Fail(PieceStatus::CannotOpenTorrent);
  if (!bytes || bytes->empty()) return Fail(PieceStatus::InvalidTorrent);
  return LoadTorrentFromMemory(*bytes, file_id);
}

bool PieceMgr::__LoadTorrent(ByteSpan bytes, std::wstring_view file_id, TorrentOrigin origin) try {
  if (torrent_) return Fail(PieceStatus::TorrentLoadedAlready);
  CTorrent torrent;
  if (!torrent.LoadTorrent(bytes) || !torrent.CompareInfoHash(file_id)) return Fail(PieceStatus::InvalidTorrent);
  // SetFileLen has set the status when it refuses, so its reason is passed on unchanged.
  if (FileLen() == 0 && !SetFileLen(torrent.FileLength())) return false;
  // Differs only when the length was known beforehand, as otherwise it was just taken from this
  // torrent. A peer's torrent is then merely rejected, while a trusted one stops the whole
  // download.
  if (FileLen() != torrent.FileLength()) {
    locked_ = origin == TorrentOrigin::Trusted;
    return Fail(locked_ ? PieceStatus::Locked : PieceStatus::InvalidTorrent);
  }
  torrent_ = std::move(torrent);
  return Succeed();
} catch (const std::bad_alloc&) {
  return Fail(PieceStatus::OutOfMemory);
}

bool PieceMgr::InitCid(uint32_t cid, uint32_t ip, uint16_t port, uint32_t now) {
  return AddRecord(cid, ip, port, ConnectionKind::Http, now) && Succeed();
}

bool PieceMgr::InitPeerCid(uint32_t cid, uint32_t ip, uint16_t port, ByteSpan bitfield, TransportKind transport,
                           int peer_version, uint32_t now) {
  PartRecord* record = AddRecord(cid, ip, port, ConnectionKind::Peer, now);
  if (!record) return false;
  record->bitfield.Assign(bitfield);
  record->transport = transport;
  record->peer_version = peer_version;
  return Succeed();
}

bool PieceMgr::SetPeerBitfield(uint32_t cid, ByteSpan bitfield) {
  if (!CheckUnlocked()) return false;
  if (bitfield.empty()) return Fail(PieceStatus::MissingArgument);
  // While the length is unknown there is no size to compare with, so any bitfield that is not
  // empty is taken.
  if (FileLen() != 0 && std::cmp_not_equal(bitfield.size(), geometry_.PieceBitfieldBytes())) {
    return Fail(PieceStatus::BadBitfield);
  }
  PartRecord* record = CheckRecord(cid, ConnectionKind::Peer);
  if (!record) return false;
  record->bitfield.Assign(bitfield);
  return Succeed();
}

bool PieceMgr::SetPeerHave(uint32_t cid, uint32_t piece) {
  PartRecord* record = CheckRecord(cid, ConnectionKind::Peer);
  if (!record) return false;
  // A peer that had no torrent at the handshake sent no bitfield.
  record->bitfield.Grow(geometry_.PieceBitfieldBytes() - record->bitfield.Length());
  record->bitfield.SetBit(piece);
  return Succeed();
}

bool PieceMgr::CancelCID(uint32_t cid) {
  // Extracting takes the record out of the map first, so that ForgetIdleHost does not count it as
  // a user of the host, yet keeps it alive until both calls are done. This happens on a locked
  // manager too, although the result is then false.
  if (const auto node = records_.extract(cid)) {
    FreeBlocks(cid);
    ForgetIdleHost(node.mapped().host);
  }
  return CheckUnlocked() && Succeed();
}

void PieceMgr::ClearCids() {
  while (!records_.empty()) CancelCID(records_.begin()->first);
  // Servers and sources that delivered outlive their connections. Without this, work cut off here
  // would stay owed, and their next request would not count as a sign of life.
  for (auto& [address, host] : hosts_) host.ForgiveWork();
}

const PartRecord* PieceMgr::FindRecord(uint32_t cid) const {
  const auto found = records_.find(cid);
  return found != records_.end() ? &found->second : nullptr;
}

const HostRecord* PieceMgr::GetHostRecord(uint32_t ip, uint16_t port) const {
  const auto found = hosts_.find({ip, port});
  return found != hosts_.end() ? &found->second : nullptr;
}

int PieceMgr::RecordCount(ConnectionKind kind) const {
  return std::ranges::count(records_, kind, [](const auto& entry) { return entry.second.kind; });
}

std::vector<uint32_t> PieceMgr::GetReadySeeds() const {
  std::vector<uint32_t> seeds;
  for (const auto& [cid, record] : records_) {
    // The window is tested first because IsSeed() may walk through every piece.
    if (record.CanRequest() && record.IsSeed()) seeds.push_back(cid);
  }
  return seeds;
}

bool PieceMgr::Succeed() {
  status_ = PieceStatus::Ok;
  return true;
}

bool PieceMgr::Fail(PieceStatus status) {
  status_ = status;
  return false;
}

// Fail() gives false, so the status changes only when the check refuses.
bool PieceMgr::CheckUnlocked() { return !locked_ || Fail(PieceStatus::Locked); }

bool PieceMgr::CheckLength() { return FileLen() != 0 || Fail(PieceStatus::NoLength); }

PartRecord* PieceMgr::CheckRecord(uint32_t cid) {
  if (!CheckUnlocked()) return nullptr;
  const auto found = records_.find(cid);
  if (found != records_.end()) return &found->second;
  Fail(PieceStatus::UnknownCid);
  return nullptr;
}

PartRecord* PieceMgr::CheckRecord(uint32_t cid, ConnectionKind kind) {
  PartRecord* record = CheckRecord(cid);
  if (!record || record->kind == kind) return record;
  Fail(PieceStatus::WrongKind);
  return nullptr;
}

PartRecord* PieceMgr::AddRecord(uint32_t cid, uint32_t ip, uint16_t port, ConnectionKind kind, uint32_t now) try {
  if (!CheckUnlocked()) return nullptr;
  // The block table keeps these two values in the same place as the owners' cids, so a connection
  // numbered like them would make its blocks look free or had.
  if (records_.contains(cid) || cid == BlockTable::kFree || cid == BlockTable::kHad) {
    Fail(PieceStatus::WrongCidState);
    return nullptr;
  }
  // A source that returns finds its old record, with its bars and served blocks. Whether it counts
  // as a server was settled by the first connection from that address and port.
  HostRecord& host = hosts_.try_emplace({ip, port}, kind == ConnectionKind::Http).first->second;
  host.NoteAsking(now);
  // Map entries do not move when others are added or removed, so this pointer and `host` stay
  // valid until their own entry is erased.
  return &(records_[cid] = {.geometry = geometry_, .cid = cid, .host = &host, .kind = kind, .create_tick = now});
} catch (const std::bad_alloc&) {
  Fail(PieceStatus::OutOfMemory);
  return nullptr;
}

// A source that has gone keeps no block from the others: else the first block of its run, which the peers' search
// leaves to its owner, would be offered to no peer again. Its ranges do not tell them all, as a refused write ends one.
void PieceMgr::FreeBlocks(uint32_t cid) {
  for (auto block = blocks_.MissingFrom(0); block; block = blocks_.MissingFrom(*block + 1)) {
    // Blocks that were had keep their mark; only those still being fetched by this connection
    // become free.
    if (blocks_.Owner(*block) == cid) blocks_.SetOwner(*block, BlockTable::kFree);
  }
}

// Strangers come and go without limit, so only those that delivered something are remembered.
void PieceMgr::ForgetIdleHost(const HostRecord* host) {
  const auto uses_host = [host](const auto& entry) { return entry.second.host == host; };
  if (host->IsServer() || host->HasServedAny() || std::ranges::any_of(records_, uses_host)) return;
  // Failed pieces refer to hosts by address in memory, so these entries must go before the host
  // does. Otherwise a later host placed at the same address would inherit its turn and its wasted
  // turns. With `turn` null, the next source that is due can take the piece over.
  for (auto& [piece, failed] : failed_pieces_) {
    if (failed.turn == host) failed.turn = nullptr;
    failed.wasted_turns.erase(host);
    failed.cuts_for_time.erase(host);
  }
  std::erase_if(hosts_, [host](const auto& entry) { return &entry.second == host; });
}

void PieceMgr::LogWithCounters(std::wstring_view head) const {
  EngineLog().Debug(L"%slength:%I64d, restore:%I64d, download:%I64d, errlen:%I64d, Pduplen:%I64d, Sduplen:%I64d", head,
                    FileLen(), counters_.restored, counters_.Download(), counters_.error, counters_.peer.duplicate,
                    counters_.http.duplicate);
}
