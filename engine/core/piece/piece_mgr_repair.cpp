// What follows from the disk's verdict on a piece: re-fetching, and keeping bad sources away from it.
#include "engine/core/piece/piece_mgr.h"

namespace {

constexpr int kMaxWastedTurns = 3;
// A source's first turn on a piece lasts as long as the piece takes at this rate, far below that of any useful source,
// and at least as long as others wait for a silent source. Else one slow source, which may well be the one that spoiled
// the piece, would keep every other from it for as long as it delivers now and then.
constexpr uint32_t kLeastTurnRate = 8192;

}  // namespace

int PieceMgr::FailedPiece::WastedTurns(const HostRecord* host) const {
  const auto found = wasted_turns.find(host);
  return found != wasted_turns.end() ? found->second : 0;
}

int PieceMgr::FailedPiece::CutsForTime(const HostRecord* host) const {
  const auto found = cuts_for_time.find(host);
  return found != cuts_for_time.end() ? found->second : 0;
}

bool PieceMgr::OnPieceVerified(uint32_t piece) {
  if (!CheckUnlocked() || !CheckLength()) return false;
  if (piece >= geometry_.piece_count) return Fail(PieceStatus::BadPosition);
  pieces_.SetBit(piece);
  if (failed_pieces_.erase(piece)) LiftBars(piece);
  return Succeed();
}

bool PieceMgr::OnPieceFailed(uint32_t piece) {
  if (!CheckUnlocked() || !CheckLength()) return false;
  if (piece >= geometry_.piece_count) return Fail(PieceStatus::BadPosition);
  SpoilRanges(piece);
  FailedPiece& failed = failed_pieces_[piece];
  if (std::exchange(failed.awaits_refetch, true)) return Fail(PieceStatus::MidBlockRefetch);

  pieces_.ClearBit(piece);
  const auto deliverers = TakeBack(piece);
  if (failed.contested && deliverers.size() == 1) ++failed.wasted_turns[*deliverers.begin()];
  failed.turn = nullptr;
  window_top_ = std::max(window_top_, geometry_.EndBlock(piece) - 1);
  return Succeed();
}

bool PieceMgr::IsHopeless(uint32_t piece, uint32_t now) const {
  const auto failed = failed_pieces_.find(piece);
  if (failed == failed_pieces_.end()) return false;
  const auto sources = ActiveSources(piece, now);
  const auto is_spent = [&](const HostRecord* host) { return failed->second.SpoiledTurns(host) >= kMaxWastedTurns; };
  return !sources.empty() && std::ranges::all_of(sources, is_spent);
}

bool PieceMgr::IsShutOut(uint32_t cid) const {
  const PartRecord* record = FindRecord(cid);
  auto block = blocks_.MissingFrom(0);
  if (!record || !block) return false;
  while (block && IsBarred(*record->host, *block)) block = blocks_.MissingFrom(*block + 1);
  return !block;
}

bool PieceMgr::TakeRefetch(uint32_t piece, uint64_t offset) {
  const auto failed = failed_pieces_.find(piece);
  if (failed == failed_pieces_.end() || !failed->second.awaits_refetch) return true;
  if (offset % kSliceSize != 0) return Fail(PieceStatus::MidBlockRefetch);
  failed->second.awaits_refetch = false;
  return true;
}

bool PieceMgr::IsBarred(const HostRecord& host, uint32_t block) const {
  if (failed_pieces_.empty()) return false;
  const auto failed = failed_pieces_.find(geometry_.PieceOf(block));
  if (failed == failed_pieces_.end()) return false;
  return failed->second.contested ? failed->second.turn != &host : host.IsBarred(block);
}

// Counting such a block when its rest arrives would leave the disk waiting for its start for ever. A peer's request is
// that one block, so it is dropped: what the peer still sends for it is then not asked for, and its window has room.
void PieceMgr::SpoilRanges(uint32_t piece) {
  for (auto& [cid, record] : records_) {
    for (RangeEntry& range : record.ranges) {
      const bool in_piece = geometry_.PieceOf(FileGeometry::BlockAt(range.write_position)) == piece;
      if (in_piece && range.write_position % kSliceSize != 0) range.spoiled = true;
    }
    if (record.IsPeer()) std::erase_if(record.ranges, [](const RangeEntry& range) { return range.spoiled; });
  }
}

// Answers the sources whose bytes were taken back.
std::set<const HostRecord*> PieceMgr::TakeBack(uint32_t piece) {
  std::set<const HostRecord*> deliverers;
  for (uint32_t block = geometry_.FirstBlock(piece); block < geometry_.EndBlock(piece); ++block) {
    const auto has_served = [block](const auto& entry) { return entry.second.HasServed(block); };
    if (const auto found = std::ranges::find_if(hosts_, has_served); found != hosts_.end()) {
      HostRecord& host = found->second;
      host.SetServed(block, false);
      host.SetBarred(block, true);
      deliverers.insert(&host);
      counters_.error += geometry_.BlockLength(block);
    } else if (blocks_.IsHad(block)) {
      counters_.restored -= geometry_.BlockLength(block);
    }
    blocks_.SetOwner(block, BlockTable::kFree);
  }
  return deliverers;
}

void PieceMgr::LiftBars(uint32_t piece) {
  for (auto& [address, host] : hosts_) {
    for (uint32_t block = geometry_.FirstBlock(piece); block < geometry_.EndBlock(piece); ++block) {
      host.SetBarred(block, false);
    }
  }
}

// Gives the connection's source the turn on every piece that needs one and is due to it. True when there was one.
bool PieceMgr::TakeTurns(const PartRecord& record, uint32_t now) {
  bool taken = false;
  for (auto& [piece, failed] : failed_pieces_) {
    if (!record.HasPiece(piece) || !MayTakeTurn(*record.host, piece, failed, now)) continue;
    if (failed.turn) {
      ++failed.wasted_turns[failed.turn];
      if (HowTurnEnds(piece, failed, ActiveSources(piece, now), now) == TurnEnd::Time) {
        ++failed.cuts_for_time[failed.turn];
      }
    }
    failed.contested = true;
    failed.turn = record.host;
    failed.turn_tick = now;
    LiftBars(piece);
    blocks_.Claim(geometry_.FirstBlock(piece), geometry_.EndBlock(piece), BlockTable::kFree);
    taken = true;
  }
  return taken;
}

bool PieceMgr::MayTakeTurn(const HostRecord& host, uint32_t piece, const FailedPiece& failed, uint32_t now) const {
  std::vector<uint32_t> barred;
  for (uint32_t block = geometry_.FirstBlock(piece); block < geometry_.EndBlock(piece); ++block) {
    if (!blocks_.IsHad(block) && IsBarred(host, block)) barred.push_back(block);
  }
  if (barred.empty()) return false;

  const auto sources = ActiveSources(piece, now);
  if (!failed.contested) {
    return std::ranges::any_of(barred, [&](uint32_t block) {
      return std::ranges::all_of(sources, [block](const HostRecord* source) { return source->IsBarred(block); });
    });
  }
  if (failed.turn && HowTurnEnds(piece, failed, sources, now) == TurnEnd::NotYet) return false;
  return std::ranges::none_of(
      sources, [&](const HostRecord* source) { return failed.WastedTurns(source) < failed.WastedTurns(&host); });
}

PieceMgr::TurnEnd PieceMgr::HowTurnEnds(uint32_t piece, const FailedPiece& failed,
                                        const std::set<const HostRecord*>& sources, uint32_t now) const {
  const uint32_t age = now - failed.turn_tick;
  const uint32_t first_limit = std::max(
      HostRecord::kPatienceMs, static_cast<uint32_t>(uint64_t{geometry_.PieceLength(piece)} * 1000 / kLeastTurnRate));
  if (age >= HostRecord::kPatienceMs && !sources.contains(failed.turn)) return TurnEnd::Silence;
  // Once cut, a holder's turns last half as long again as the first, so that an honest source a little slower than the
  // first turn's pace can finish one before a newcomer cuts it; a newcomer waits no more than that.
  const int cuts = failed.CutsForTime(failed.turn);
  if (age < (cuts == 0 ? first_limit : first_limit + first_limit / 2)) return TurnEnd::NotYet;
  const int holder_wasted = failed.WastedTurns(failed.turn);
  const auto has_wasted_fewer = [&](const HostRecord* source) { return failed.WastedTurns(source) < holder_wasted; };
  return cuts == 0 || std::ranges::any_of(sources, has_wasted_fewer) ? TurnEnd::Time : TurnEnd::NotYet;
}

std::set<const HostRecord*> PieceMgr::ActiveSources(uint32_t piece, uint32_t now) const {
  std::set<const HostRecord*> sources;
  for (const auto& [address, host] : hosts_) {
    if (host.IsServer() && host.IsActive(now)) sources.insert(&host);
  }
  for (const auto& [cid, record] : records_) {
    if (record.HasPiece(piece) && record.host->IsActive(now)) sources.insert(record.host);
  }
  return sources;
}
