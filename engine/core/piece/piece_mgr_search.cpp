// Which blocks a connection should fetch next. Among equal candidates the lowest block wins.
#include "engine/core/piece/piece_mgr.h"

namespace {

// A connection's rate says nothing before it has this age.
constexpr uint32_t kRateAgeMs = 1000;
constexpr uint32_t kShrunkRunBlocks = 2;

// A block that was just asked for is left to its sources for a moment, and longer when they are many.
constexpr uint32_t kGraceMs = 200;
constexpr uint32_t kCrowdedGraceMs = 500;
constexpr uint32_t kCrowdSize = 3;

bool FinishesWithinASecond(const PartRecord& owner, uint32_t blocks, uint32_t now) {
  const uint32_t age_ms = now - owner.create_tick;
  return age_ms > kRateAgeMs && FileGeometry::BlockOffset(blocks) < owner.useful_bytes * 1000 / age_ms;
}

bool IsInGrace(const SliceCandidate& block, uint32_t now) {
  if (block.source_count == 0) return false;
  return now - block.last_alloc_tick < (block.source_count >= kCrowdSize ? kCrowdedGraceMs : kGraceMs);
}

// The later of two ticks before `now`; `so_far` is 0 at first.
uint32_t Later(uint32_t so_far, uint32_t tick, uint32_t now) {
  return so_far == 0 || (tick != 0 && now - tick < now - so_far) ? tick : so_far;
}

}  // namespace

std::optional<ByteRange> PieceMgr::FindRange(const PartRecord& record, RangeSearch search, uint32_t now) {
  const bool by_run = search == RangeSearch::LongestRun;
  const auto candidates = by_run ? BuildRunCandidates(*record.host, now) : BuildBlockCandidates(*record.host, now);
  if (candidates.empty()) return std::nullopt;
  SliceCandidate best = *std::ranges::min_element(candidates, by_run ? RunLongerFirst : FewerSourcesFirst);
  if (by_run && best.owner != BlockTable::kFree) {
    if (best.Length() <= min_split_) return std::nullopt;
    best.start_block += best.Length() / 2;
  }
  return ByteRange{FileGeometry::BlockOffset(best.start_block),
                   std::min(FileGeometry::BlockOffset(best.end_block), FileLen())};
}

std::vector<SliceCandidate> PieceMgr::BuildRunCandidates(const HostRecord& host, uint32_t now) {
  std::vector<SliceCandidate> runs;
  for (auto block = blocks_.MissingFrom(0); block; block = blocks_.MissingFrom(*block + 1)) {
    if (IsBarred(host, *block)) continue;
    const uint32_t owner = blocks_.Owner(*block);
    if (runs.empty() || runs.back().end_block != *block || runs.back().owner != owner) {
      runs.push_back({.owner = owner, .start_block = *block});
    }
    runs.back().end_block = *block + 1;
  }
  for (SliceCandidate& run : runs) {
    const PartRecord* owner = FindRecord(run.owner);
    if (!owner) {
      run.owner = BlockTable::kFree;
      blocks_.Claim(run.start_block, run.end_block, BlockTable::kFree);
      continue;
    }
    run.owner_is_peer = owner->IsPeer();
    run.last_alloc_tick = owner->last_alloc_tick;
    run.last_data_tick = owner->last_data_tick;
    // A new connection would not pay off there.
    if (run.Length() > kShrunkRunBlocks && FinishesWithinASecond(*owner, run.Length(), now)) {
      run.start_block = run.end_block - kShrunkRunBlocks;
    }
  }
  return runs;
}

std::vector<SliceCandidate> PieceMgr::BuildBlockCandidates(const HostRecord& host, uint32_t now) {
  // By write position.
  std::map<uint64_t, SliceCandidate> awaited;
  for (const auto& [cid, record] : records_) {
    for (const RangeEntry& range : record.ranges) {
      SliceCandidate& candidate = awaited[range.write_position];
      ++candidate.source_count;
      candidate.owner_is_peer |= record.IsPeer();
      candidate.last_alloc_tick = Later(candidate.last_alloc_tick, range.alloc_tick, now);
      candidate.last_data_tick = Later(candidate.last_data_tick, record.last_data_tick, now);
    }
  }
  std::vector<SliceCandidate> candidates;
  for (auto block = blocks_.MissingFrom(0); block; block = blocks_.MissingFrom(*block + 1)) {
    if (IsBarred(host, *block)) continue;
    const auto found = awaited.find(FileGeometry::BlockOffset(*block));
    if (found == awaited.end()) blocks_.SetOwner(*block, BlockTable::kFree);
    SliceCandidate candidate = found != awaited.end() ? found->second : SliceCandidate{};
    candidate.owner = blocks_.Owner(*block);
    candidate.start_block = *block;
    candidate.end_block = *block + 1;
    if (!IsInGrace(candidate, now)) candidates.push_back(candidate);
  }
  return candidates;
}

std::optional<uint32_t> PieceMgr::FindSlice(const PartRecord& record, SliceSearch search, uint32_t now) {
  if (!UpdateWindow()) return std::nullopt;
  if (search == SliceSearch::FromTheEnd) return FindSliceFromTheEnd(record);

  auto candidates = BuildBlockCandidates(*record.host, now);
  std::erase_if(candidates, [&](const SliceCandidate& candidate) {
    const uint64_t offset = FileGeometry::BlockOffset(candidate.start_block);
    return std::ranges::count(record.ranges, offset, &RangeEntry::write_position) > 0 ||
           !record.HasPiece(geometry_.PieceOf(candidate.start_block));
  });
  if (candidates.empty()) return std::nullopt;
  return std::ranges::min_element(candidates, FewerSourcesFirst)->start_block;
}

std::optional<uint32_t> PieceMgr::FindSliceFromTheEnd(const PartRecord& record) const {
  uint32_t end = window_top_ + 1;
  while (const auto block = blocks_.MissingBelow(end)) {
    const uint32_t piece = geometry_.PieceOf(*block);
    end = record.HasPiece(piece) ? *block : geometry_.FirstBlock(piece);
    if (!record.HasPiece(piece) || IsBarred(*record.host, *block)) continue;
    const uint32_t owner = blocks_.Owner(*block);
    if (owner == BlockTable::kFree) return block;
    // A server keeps the first block of its run, where its data is arriving, and yields those behind.
    const PartRecord* owner_record = FindRecord(owner);
    const bool first_of_run = *block > 0 && blocks_.Owner(*block - 1) != owner;
    if (!first_of_run && !(owner_record && owner_record->IsPeer())) return block;
  }
  return std::nullopt;
}

bool PieceMgr::UpdateWindow() {
  const auto top = blocks_.MissingBelow(window_top_ + 1);
  window_top_ = top.value_or(0);
  return top.has_value();
}
