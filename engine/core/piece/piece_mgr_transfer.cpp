// Handing out ranges and slices, and counting the data that comes back.
#include "engine/core/piece/piece_mgr.h"

std::optional<ByteRange> PieceMgr::AllocRange(uint32_t cid, uint32_t now) {
  PartRecord* record = CheckRecord(cid);
  const auto range = record ? ChooseRange(*record, now) : std::nullopt;
  if (!range) {
    LogOutcome(L"[%d.%3d] [AllocRange] fail, errcode:0X%08X. ", cid, status_);
    return std::nullopt;
  }
  AddRange(*record, *range, now);
  LogOutcome(L"[%d.%3d] [AllocRange] ok, from %I64d to %I64d. (%I64d) ", cid, range->begin, range->end,
             range->end - range->begin);
  return range;
}

std::optional<ByteRange> PieceMgr::ChooseRange(PartRecord& record, uint32_t now) {
  if (record.IsBusy() || record.IsPeer()) {
    Fail(record.IsBusy() ? PieceStatus::WrongCidState : PieceStatus::WrongKind);
    return std::nullopt;
  }
  if (FileLen() == 0) return ByteRange{0, kOpenRangeEnd};
  record.host->NoteAsking(now);
  TakeTurns(record, now);
  auto range = FindRange(record, RangeSearch::LongestRun, now);
  if (!range) range = FindRange(record, RangeSearch::SingleBlock, now);
  if (!range) NoteNothingLeft(record, now);
  return range;
}

bool PieceMgr::WriteRange(uint32_t cid, uint64_t begin, uint64_t end, uint32_t now) {
  if (AccountRange(cid, begin, end, now)) return Succeed();
  const auto found = records_.find(cid);
  if (found != records_.end() && !found->second.IsPeer()) found->second.ranges.clear();
  if (status_ == PieceStatus::RangeDone) {
    LogOutcome(L"[%d.%3d] [WriteRange] ok. from %I64d to %I64d, ", cid, begin, end);
  } else {
    LogOutcome(L"[%d.%3d] [WriteRange] FAIL. from %I64d to %I64d, errcode:%08X. ", cid, begin, end, status_);
  }
  return false;
}

// A server sends on to the end of the file, so the range ends not at its own end but at the first block that is had.
bool PieceMgr::AccountRange(uint32_t cid, uint64_t begin, uint64_t end, uint32_t now) {
  if (!CheckUnlocked()) return false;
  if (begin > end || begin >= FileLen() || end > FileLen()) return Fail(PieceStatus::BadPosition);
  PartRecord* record = CheckRecord(cid, ConnectionKind::Http);
  if (!record) return false;
  if (!record->IsBusy()) return Fail(PieceStatus::WrongCidState);
  RangeEntry& range = record->ranges.front();
  if (range.write_position != begin) return Fail(PieceStatus::BadPosition);

  record->host->NoteData(now);
  if (blocks_.IsHad(FileGeometry::BlockAt(begin))) {
    counters_.http.received += end - begin;
    counters_.http.duplicate += end - begin;
    return Fail(PieceStatus::RangeDone);
  }
  if (!MayContinue(range)) return false;
  range.write_position = end;
  record->last_data_tick = now;

  const uint32_t first_block = FileGeometry::BlockAt(range.accounted_position);
  const uint32_t end_block = end == FileLen() ? geometry_.block_count : FileGeometry::BlockAt(end);
  if (first_block == end_block) return true;
  range.accounted_position = FileGeometry::BlockOffset(end_block);
  const bool all_wanted = CountBlocks(*record, first_block, end_block);
  const bool next_wanted = end < FileLen() && !blocks_.IsHad(end_block) && !IsBarred(*record->host, end_block);
  return (all_wanted && next_wanted) || Fail(PieceStatus::RangeDone);
}

// False when the source ran into a block that is had or that it is barred from. Nothing behind that went to disk.
bool PieceMgr::CountBlocks(PartRecord& record, uint32_t first_block, uint32_t end_block) {
  const uint32_t wanted_end = EndOfWanted(*record.host, first_block, end_block);
  for (uint32_t block = first_block; block < end_block; ++block) {
    const bool had = blocks_.IsHad(block);
    if (!had && block >= wanted_end) continue;
    const uint32_t length = geometry_.BlockLength(block);
    counters_.http.received += length;
    EngineTotals.http += length;
    record.useful_bytes += length;
    if (had) {
      counters_.http.duplicate += length;
      record.duplicate_bytes += length;
    } else {
      MarkDelivered(record, block);
    }
  }
  return wanted_end == end_block;
}

size_t PieceMgr::WantedLength(uint32_t cid, uint64_t offset, size_t length) const {
  const PartRecord* record = FindRecord(cid);
  const auto is_continued = [offset](const RangeEntry& range) { return range.write_position == offset; };
  if (!record || offset >= FileLen() || length > FileLen() - offset) return 0;
  const auto continued = std::ranges::find_if(record->ranges, is_continued);
  if (continued == record->ranges.end() || IsRefused(*continued)) return 0;
  const auto end_block = static_cast<uint32_t>(DivideRoundingUp(offset + length, kSliceSize));
  const uint32_t wanted_end = EndOfWanted(*record->host, FileGeometry::BlockAt(offset), end_block);
  return static_cast<size_t>(std::clamp(FileGeometry::BlockOffset(wanted_end), offset, offset + length) - offset);
}

// The block that a connection stands in was given to it, so a bar counts only from the next one on.
uint32_t PieceMgr::EndOfWanted(const HostRecord& host, uint32_t first_block, uint32_t end_block) const {
  uint32_t block = first_block;
  while (block < end_block && !blocks_.IsHad(block) && (block == first_block || !IsBarred(host, block))) ++block;
  return block;
}

std::optional<PieceSlice> PieceMgr::AllocSlice(uint32_t cid, uint32_t now) {
  PartRecord* record = CheckUnlocked() && CheckLength() ? CheckRecord(cid, ConnectionKind::Peer) : nullptr;
  const auto slice = record ? ChooseSlice(*record, now) : std::nullopt;
  if (!slice) {
    LogOutcome(L"[%d.%3d] AllocSlice fail, errcode:%08X. ", cid, status_);
    return std::nullopt;
  }
  const uint64_t offset = geometry_.PieceOffset(slice->piece);
  AddRange(*record, {offset + slice->begin, offset + slice->end}, now);
  LogOutcome(L"[%d.%3d] AllocSlice ok, index(%d) from %d to %d. ", cid, slice->piece, slice->begin, slice->end);
  return slice;
}

std::optional<PieceSlice> PieceMgr::ChooseSlice(PartRecord& record, uint32_t now) {
  record.host->NoteAsking(now);
  SliceSearch search = SliceSearch::FromTheEnd;
  auto block = FindSlice(record, search, now);
  if (!block && TakeTurns(record, now)) block = FindSlice(record, search, now);
  if (!block && record.IsSeed()) {
    search = SliceSearch::FewestSources;
    block = FindSlice(record, search, now);
  }
  if (!block) {
    NoteNothingLeft(record, now);
    return std::nullopt;
  }
  const uint32_t begin = *block % geometry_.blocks_per_piece * kSliceSize;
  const uint32_t length = record.BlockLength(*block);
  const PieceSlice slice{geometry_.PieceOf(*block), begin, begin + length};
  const uint64_t offset = FileGeometry::BlockOffset(*block);
  EngineLog().Debug(
      L"[%d.%3d] AllocSlice ok, index(%d) from %d to %d. i:%d algo:%d owner:%d from_abs:%I64d, to_abs:%I64d", task_id_,
      record.cid, slice.piece, slice.begin, slice.end, *block, search, blocks_.Owner(*block), offset, offset + length);
  return slice;
}

bool PieceMgr::WriteSlice(uint32_t cid, uint32_t piece, uint32_t begin, uint32_t end, uint32_t now) {
  if (AccountSlice(cid, {piece, begin, end}, now)) return Succeed();
  if (status_ == PieceStatus::RangeDone) {
    LogOutcome(L"[%d.%3d] WriteSlice ok. index(%d) from %d to %d, ", cid, piece, begin, end);
  } else {
    LogOutcome(L"[%d.%3d] WriteSlice FAIL. index(%d) from %d to %d, errcode:%08X. ", cid, piece, begin, end, status_);
  }
  return false;
}

bool PieceMgr::AccountSlice(uint32_t cid, const PieceSlice& part, uint32_t now) {
  if (!CheckUnlocked()) return false;
  if (part.begin > part.end || part.end > geometry_.piece_size || part.piece >= geometry_.piece_count) {
    return Fail(PieceStatus::BadPosition);
  }
  PartRecord* record = CheckRecord(cid);
  if (!record) return false;
  if (!record->IsBusy()) return Fail(PieceStatus::WrongCidState);
  if (!record->IsPeer()) return Fail(PieceStatus::WrongKind);
  const auto request = FindRequest(*record, part);
  if (!request) return Fail(PieceStatus::BadPosition);

  RangeEntry& range = record->ranges[*request];
  const uint32_t block = FileGeometry::BlockAt(range.begin);
  if (blocks_.IsHad(block)) {
    CountPeerBytes(*record, part.end - part.begin, true);
    status_ = PieceStatus::RangeDone;
  } else if (MayContinue(range)) {
    range.write_position += part.end - part.begin;
    record->last_data_tick = now;
    if (range.write_position < range.end) return true;
    CountPeerBytes(*record, record->BlockLength(block), false);
    MarkDelivered(*record, block);
    status_ = PieceStatus::RangeDone;
  }
  record->host->NoteData(now);
  record->ranges.erase(record->ranges.begin() + *request);
  return false;
}

void PieceMgr::CountPeerBytes(PartRecord& record, uint32_t length, bool duplicate) {
  const bool tcp = record.transport == TransportKind::Tcp;
  const bool udp = record.transport == TransportKind::None;
  SourceBytes& transport = tcp ? counters_.tcp : udp ? counters_.udp : counters_.utp;
  counters_.peer.received += length;
  transport.received += length;
  if (duplicate) {
    counters_.peer.duplicate += length;
    transport.duplicate += length;
    record.duplicate_bytes += length;
  } else {
    EngineTotals.peer += length;
    (tcp ? EngineTotals.peer_tcp : udp ? EngineTotals.peer_udp : EngineTotals.peer_utp) += length;
    record.useful_bytes += length;
  }
}

bool PieceMgr::IsRequested(uint32_t cid, uint32_t piece, uint32_t begin, uint32_t end) const {
  const PartRecord* record = FindRecord(cid);
  if (locked_ || !record || !record->IsPeer()) return false;
  const auto request = FindRequest(*record, {piece, begin, end});
  return request && !IsRefused(record->ranges[*request]);
}

std::optional<size_t> PieceMgr::FindRequest(const PartRecord& record, const PieceSlice& part) const {
  if (part.begin > part.end || part.end > geometry_.piece_size) return std::nullopt;
  const uint64_t offset = geometry_.PieceOffset(part.piece);
  for (size_t i = 0; i < record.ranges.size(); ++i) {
    const RangeEntry& range = record.ranges[i];
    if (range.write_position == offset + part.begin && offset + part.end <= range.end) return i;
  }
  return std::nullopt;
}

bool PieceMgr::MayContinue(const RangeEntry& range) {
  if (IsRefused(range)) return Fail(PieceStatus::MidBlockRefetch);
  return TakeRefetch(geometry_.PieceOf(FileGeometry::BlockAt(range.write_position)), range.write_position);
}

// Such bytes must not reach the disk either: it would add them to the start of the block that another source is
// fetching anew.
bool PieceMgr::IsRefused(const RangeEntry& range) const {
  if (range.spoiled) return true;
  const auto failed = failed_pieces_.find(geometry_.PieceOf(FileGeometry::BlockAt(range.write_position)));
  return failed != failed_pieces_.end() && failed->second.awaits_refetch && range.write_position % kSliceSize != 0;
}

void PieceMgr::AddRange(PartRecord& record, ByteRange range, uint32_t now) {
  if (range.end != kOpenRangeEnd) {
    blocks_.Claim(FileGeometry::BlockAt(range.begin), FileGeometry::BlockAt(range.end - 1) + 1, record.cid);
  }
  record.ranges.push_back({now, range.begin, range.end, range.begin, range.begin});
  record.last_alloc_tick = now;
  record.host->NoteWorkGiven();
  Succeed();
}

void PieceMgr::NoteNothingLeft(const PartRecord& record, uint32_t now) {
  if (!blocks_.MissingFrom(0) || IsShutOut(record.cid)) {
    record.host->ForgiveWork();
    record.host->NoteAsking(now);
  }
  status_ = PieceStatus::NothingLeft;
}

void PieceMgr::MarkDelivered(PartRecord& record, uint32_t block) {
  blocks_.SetOwner(block, BlockTable::kHad);
  record.host->SetServed(block, true);
  TakeRefetch(geometry_.PieceOf(block), FileGeometry::BlockOffset(block));
}
