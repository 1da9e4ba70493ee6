// The piece manager and a disk file, driven as a task drives them, by sources that misbehave at random. Writes and the
// disk's answers are both delayed, as they are between threads.
#include <deque>
#include <list>
#include <random>

#include "common/files.h"
#include "engine/core/disk/disk_file.h"
#include "engine/core/piece/piece_mgr.h"
#include "engine/core/queue/task_queue.h"
#include "tests/engine/core/piece_hashes.h"
#include "tests/support/test_support.h"

namespace {

// Pieces of four blocks. To keep the runs short, only the last few are missing, with one restored piece among them.
constexpr uint32_t kFileLength = (16 << 20) + 20000;
constexpr uint32_t kFirstMissingPiece = 248;
constexpr uint32_t kRestoredPiece = 252;
constexpr int kMaxSteps = 200000;

// Hands the disk's verdicts on pieces to the piece manager, as the task does. True when a failed piece is hopeless.
bool PassVerdicts(PieceMgr& mgr, uint32_t now) {
  bool hopeless = false;
  while (TaskQueue::GetCount() > 0) {
    const KnlMsg msg = TaskQueue::Take(0).value();
    EXPECT_NE(msg.type, EVT_DISK_ERROR);
    if (msg.type != EVT_DISK_PIECE_VERIFIED) continue;
    msg.p2 ? mgr.OnPieceVerified(msg.p1) : mgr.OnPieceFailed(msg.p1);
    hopeless |= !msg.p2 && mgr.IsHopeless(msg.p1, now);
  }
  return hopeless;
}

struct Source {
  bool is_peer;
  // The odds of each event, in percent.
  uint32_t corrupts = 0;
  uint32_t stalls = 0;
  uint32_t vanishes = 0;
  uint32_t repeats = 0;
  bool gone = false;
};

struct Connection {
  uint32_t cid;
  Source* source;
  uint32_t last_data_tick;
  bool stalled = false;
};

struct TestFile {
  TestFile() {
    const Bytes tail = RandomBytes(kFileLength - geometry.PieceOffset(kFirstMissingPiece));
    std::ranges::copy(tail, content.end() - tail.size());
    hashes = PieceHashesOf(content);
    for (uint32_t piece = 0; piece < kFirstMissingPiece; ++piece) restored.SetBit(piece);
    restored.SetBit(kRestoredPiece);
  }
  ByteSpan Part(uint64_t offset, uint64_t length) const { return ByteSpan{content}.subspan(offset, length); }

  const FileGeometry geometry{kFileLength};
  Bytes content = Bytes(kFileLength);
  Bytes hashes;
  CBitField restored{geometry.PieceBitfieldBytes()};
};

class Download {
 public:
  enum class Outcome { Exact, Wrong, Hopeless, Stuck };

  Download(const TestFile& file, uint32_t seed) : file_(file), random_(seed) {
    WriteTestFile(path_, {});
    const UniqueFile earlier_run{CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr)};
    const uint64_t offset = file.geometry.PieceOffset(kRestoredPiece);
    WriteAt(earlier_run.Get(), offset, file.Part(offset, file.geometry.piece_size));
    mgr_.SetFileLen(kFileLength);
    mgr_.RestoreBitfield(file.restored.Data());
  }

  // On top of `first`, up to three that do anything wrong.
  Outcome Run(Source first, uint32_t min_corruption) {
    first.is_peer = Chance(50);
    sources_.push_back(first);
    for (uint32_t others = Below(4); others > 0; --others) {
      sources_.push_back({Chance(50), std::max(Below(3) * 50, min_corruption), Below(2) * 20, Below(2) * 5, 10});
    }
    disk_.Open(path_, CDiskFile::Mode::ReadWrite);
    for (int step = 0; step < kMaxSteps && !hopeless_; ++step) {
      if (step == hashes_step_) disk_.SetPieceHashes(file_.hashes);
      now_ += Below(40);
      if (Chance(15)) Connect();
      if (!connections_.empty()) Serve(std::next(connections_.begin(), Below(connections_.size())));
      if (Chance(20)) RunDisk();
      if (Chance(20)) TakeVerdicts();
      if (step > hashes_step_ && mgr_.IsComplete() && writes_.empty() && TaskQueue::GetCount() == 0) return Compare();
    }
    return hopeless_ ? Outcome::Hopeless : Outcome::Stuck;
  }

  uint64_t ErrorBytes() const { return mgr_.Counters().error; }

 private:
  uint32_t Below(uint32_t bound) { return random_() % bound; }
  bool Chance(uint32_t percent) { return Below(100) < percent; }

  void Connect() {
    const uint32_t index = Below(sources_.size());
    Source& source = sources_[index];
    const auto open = std::ranges::count(connections_, &source, &Connection::source);
    if (source.gone || open >= (source.is_peer ? 1 : 3)) return;
    connections_.push_back({++last_cid_, &source, now_});
    const Bytes all(file_.geometry.PieceBitfieldBytes(), 0xFF);
    EXPECT_TRUE(source.is_peer ? mgr_.InitPeerCid(last_cid_, index, 8090, all, TransportKind::Tcp, 63, now_)
                               : mgr_.InitCid(last_cid_, index, 80, now_));
  }

  void Serve(std::list<Connection>::iterator connection) {
    Source& source = *connection->source;
    const PartRecord& record = *mgr_.FindRecord(connection->cid);
    if (record.CanRequest() && source.is_peer) mgr_.AllocSlice(record.cid, now_);
    if (record.CanRequest() && !source.is_peer) mgr_.AllocRange(record.cid, now_);
    source.gone |= Chance(source.vanishes);
    connection->stalled |= Chance(source.stalls);
    bool keep = !source.gone && !Chance(2) && now_ - connection->last_data_tick < 30000;
    if (keep && record.IsBusy() && !connection->stalled) {
      connection->last_data_tick = now_;
      keep = source.is_peer ? SendSlice(source, record) : SendRange(source, record);
    }
    if (keep) return;
    // A peer may also fall silent without anybody noticing.
    if (!source.is_peer || Chance(50)) mgr_.CancelCID(connection->cid);
    connections_.erase(connection);
  }

  bool SendRange(const Source& source, const PartRecord& record) {
    uint64_t begin = record.ranges.front().write_position;
    if (Chance(source.repeats)) begin = record.ranges.front().begin;
    const uint64_t end = std::min<uint64_t>(begin + 1 + Below(Chance(20) ? 100000 : 12000), kFileLength);
    const size_t posted = QueueWrite(source, record.cid, begin, end);
    const bool open = mgr_.WriteRange(record.cid, begin, end, now_);
    ExpectNotRefused(posted);
    return open;
  }

  bool SendSlice(const Source& source, const PartRecord& record) {
    const RangeEntry range = record.ranges[Below(record.ranges.size())];
    const uint64_t begin = range.write_position;
    const uint64_t end = Chance(70) ? range.end : begin + 1 + Below(range.end - begin);
    const uint32_t piece = begin / file_.geometry.piece_size;
    const uint64_t base = file_.geometry.PieceOffset(piece);
    for (int copies = Chance(source.repeats) ? 2 : 1; copies > 0; --copies) {
      const bool requested = mgr_.IsRequested(record.cid, piece, begin - base, end - base);
      const size_t posted = requested ? QueueWrite(source, record.cid, begin, end) : 0;
      mgr_.WriteSlice(record.cid, piece, begin - base, end - base, now_);
      ExpectNotRefused(posted);
    }
    return true;
  }

  // Returns how many bytes went to the disk.
  size_t QueueWrite(const Source& source, uint32_t cid, uint64_t begin, uint64_t end) {
    Bytes data = ToBytes(file_.Part(begin, mgr_.WantedLength(cid, begin, end - begin)));
    if (Chance(source.corrupts)) {
      for (size_t i = 0; i < data.size(); i += 1000) data[i] ^= 1;
    }
    const size_t posted = data.size();
    writes_.emplace_back(begin, std::move(data));
    return posted;
  }

  // The disk would add such bytes to the start of the block that another source fetches anew, and the piece would then
  // fail for that source.
  void ExpectNotRefused(size_t posted) {
    EXPECT_FALSE(posted > 0 && mgr_.Status() == PieceStatus::MidBlockRefetch) << "refused bytes went to the disk";
  }

  void RunDisk() {
    for (uint32_t count = Below(12); count > 0 && !writes_.empty(); --count, writes_.pop_front()) {
      disk_.WriteData(writes_.front().first, writes_.front().second);
    }
  }

  void TakeVerdicts() { hopeless_ |= PassVerdicts(mgr_, now_); }

  Outcome Compare() {
    disk_.Close();
    const uint64_t offset = file_.geometry.PieceOffset(kFirstMissingPiece - 1);
    Bytes stored(kFileLength - offset);
    EXPECT_TRUE(ReadAt(OpenForReading(path_).Get(), offset, stored));
    return AsText(stored) == AsText(file_.Part(offset, stored.size())) ? Outcome::Exact : Outcome::Wrong;
  }

  const TestFile& file_;
  std::mt19937 random_;
  const std::wstring path_ = TestPath(L"file.P2P");
  PieceMgr mgr_{1};
  CDiskFile disk_{1, kFileLength};
  // Half of the runs get their torrent late, and all of them see the tick count wrap.
  const int hashes_step_ = Chance(50) ? 0 : Below(300);
  uint32_t now_ = UINT32_MAX - Below(5000);
  std::deque<Source> sources_;
  std::list<Connection> connections_;
  std::deque<std::pair<uint64_t, Bytes>> writes_;
  uint32_t last_cid_ = 0;
  bool hopeless_ = false;
};

// The end of a download in time: a slow honest origin beside a seed that may spoil every block it sends of the last
// piece, and then answer slowly. As in a task, the origin's connections are offered work on every tick and the seed
// once a second and whenever it delivers a block; or the seed is offered work first, on every tick.
struct EndCase {
  uint64_t length;
  // Of all the origin's connections together, in bytes a second.
  uint32_t origin_rate;
  // How long the seed takes over a block once it is slow.
  uint32_t seed_block_ms;
  bool slow_from_start;
  bool spoils = true;
};

class EndOfDownload {
 public:
  enum class Outcome { Exact, Wrong, Hopeless, Stuck };

  static constexpr uint32_t kMissingPieces = 2;

  EndOfDownload(const EndCase& end_case, bool seed_first, uint32_t seed)
      : case_(end_case), seed_first_(seed_first), random_(seed), disk_(1, end_case.length) {
    const uint32_t first_missing = geometry_.piece_count - kMissingPieces;
    tail_offset_ = geometry_.PieceOffset(first_missing);
    tail_ = RandomBytes(geometry_.length - tail_offset_, seed);
    // The disk checks only the pieces that are written in this run, so the restored ones need no true hashes.
    Bytes hashes(geometry_.piece_count * sizeof(Sha1Digest));
    CBitField restored{geometry_.PieceBitfieldBytes()};
    for (uint32_t piece = 0; piece < geometry_.piece_count; ++piece) {
      if (piece < first_missing) {
        restored.SetBit(piece);
        continue;
      }
      const Sha1Digest hash = CSha1::Of(Part(geometry_.PieceOffset(piece), geometry_.PieceLength(piece)));
      std::ranges::copy(hash, hashes.begin() + piece * hash.size());
    }
    EXPECT_TRUE(mgr_.SetFileLen(geometry_.length));
    EXPECT_TRUE(mgr_.RestoreBitfield(restored.Data()));
    WriteTestFile(path_, {});
    EXPECT_TRUE(disk_.Open(path_, CDiskFile::Mode::ReadWrite));
    EXPECT_TRUE(disk_.SetPieceHashes(hashes));
    origin_.resize(1 + Below(2));
    connection_rate_ = case_.origin_rate * (80 + Below(41)) / 100 / origin_.size();
  }
  ~EndOfDownload() {
    disk_.Close();
    DeleteFileW(path_.c_str());
    while (TaskQueue::GetCount() > 0) TaskQueue::Take(0);
  }

  Outcome Run() {
    const Bytes all(geometry_.PieceBitfieldBytes(), 0xFF);
    EXPECT_TRUE(mgr_.InitPeerCid(kSeedCid, kSeedIp, 8090, all, TransportKind::Tcp, 63, now_));
    AskSeed();
    for (uint32_t tick = 1; tick <= kMaxSeconds * 1000 / kTickMs && !hopeless_; ++tick) {
      now_ += kTickMs;
      if (seed_first_) AskSeed();
      OfferOrigin();
      if (!seed_first_ && tick % (1000 / kTickMs) == 0) AskSeed();
      DeliverFromOrigin();
      DeliverFromSeed();
      TakeVerdicts();
      if (mgr_.IsComplete() && TaskQueue::GetCount() == 0) return Compare();
    }
    return hopeless_ ? Outcome::Hopeless : Outcome::Stuck;
  }

  uint64_t ErrorBytes() const { return mgr_.Counters().error; }

 private:
  static constexpr uint32_t kTickMs = 100;
  static constexpr uint32_t kMaxSeconds = 3000;
  static constexpr uint32_t kStartTick = UINT32_MAX - 100000;
  static constexpr uint32_t kOriginIp = 1;
  static constexpr uint32_t kSeedIp = 2;
  static constexpr uint32_t kSeedCid = 1;

  uint32_t Below(uint32_t bound) { return random_() % bound; }
  ByteSpan Part(uint64_t offset, uint64_t length) const {
    return ByteSpan{tail_}.subspan(offset - tail_offset_, length);
  }

  // Each connection of the origin serves one range and is then replaced by a new one.
  void OfferOrigin() {
    for (uint32_t& cid : origin_) {
      if (cid == 0) {
        cid = ++last_cid_;
        EXPECT_TRUE(mgr_.InitCid(cid, kOriginIp, 80, now_));
      }
      if (mgr_.FindRecord(cid)->IsBusy() || mgr_.AllocRange(cid, now_) || !mgr_.IsShutOut(cid)) continue;
      mgr_.CancelCID(cid);
      cid = 0;
    }
  }

  void DeliverFromOrigin() {
    for (uint32_t& cid : origin_) {
      const PartRecord* record = cid != 0 ? mgr_.FindRecord(cid) : nullptr;
      if (!record || !record->IsBusy()) continue;
      const RangeEntry& range = record->ranges.front();
      const uint64_t length = uint64_t{connection_rate_} * kTickMs * (50 + Below(101)) / 100 / 1000;
      const uint64_t begin = range.write_position;
      const uint64_t end = std::min(begin + std::max<uint64_t>(length, 1), range.end);
      const size_t posted = Post(cid, begin, end, false);
      const bool open = mgr_.WriteRange(cid, begin, end, now_);
      ExpectNotRefused(posted);
      if (open) continue;
      mgr_.CancelCID(cid);
      cid = 0;
    }
  }

  // Asks as the task does, for as many slices as the seed's window takes.
  void AskSeed() {
    for (const PartRecord* record = mgr_.FindRecord(kSeedCid); record && record->CanRequest();) {
      const auto slice = mgr_.AllocSlice(kSeedCid, now_);
      if (!slice) return;
      asked_.push_back(*slice);
    }
  }

  // The seed answers its requests one after the other, also those that the task no longer wants.
  void DeliverFromSeed() {
    if (asked_.empty()) return;
    if (!seed_due_) {
      const bool slow = case_.slow_from_start || ErrorBytes() > 0;
      seed_due_ = now_ + (slow ? case_.seed_block_ms * (90 + Below(21)) / 100 : 20 + Below(200));
    }
    if (now_ - *seed_due_ > UINT32_MAX / 2) return;
    seed_due_.reset();
    const PieceSlice slice = asked_.front();
    asked_.pop_front();
    if (!mgr_.IsRequested(kSeedCid, slice.piece, slice.begin, slice.end)) return;
    const uint64_t begin = geometry_.PieceOffset(slice.piece) + slice.begin;
    const bool spoiled = case_.spoils && slice.piece == geometry_.piece_count - 1;
    const size_t posted = Post(kSeedCid, begin, begin + slice.end - slice.begin, spoiled);
    const bool open = mgr_.WriteSlice(kSeedCid, slice.piece, slice.begin, slice.end, now_);
    ExpectNotRefused(posted);
    if (open) return;
    if (mgr_.Status() == PieceStatus::RangeDone) return AskSeed();
    mgr_.CancelCID(kSeedCid);
    asked_.clear();
  }

  // Returns how many bytes went to the disk.
  size_t Post(uint32_t cid, uint64_t begin, uint64_t end, bool spoiled) {
    Bytes data = ToBytes(Part(begin, mgr_.WantedLength(cid, begin, end - begin)));
    if (spoiled) {
      for (size_t i = 0; i < data.size(); i += 1000) data[i] ^= 1;
    }
    EXPECT_TRUE(data.empty() || disk_.WriteData(begin, data));
    return data.size();
  }

  void ExpectNotRefused(size_t posted) {
    EXPECT_FALSE(posted > 0 && mgr_.Status() == PieceStatus::MidBlockRefetch) << "refused bytes went to the disk";
  }

  void TakeVerdicts() { hopeless_ |= PassVerdicts(mgr_, now_); }

  Outcome Compare() {
    disk_.Close();
    Bytes stored(tail_.size());
    EXPECT_TRUE(ReadAt(OpenForReading(path_).Get(), tail_offset_, stored));
    return stored == tail_ ? Outcome::Exact : Outcome::Wrong;
  }

  const EndCase case_;
  const bool seed_first_;
  std::mt19937 random_;
  const FileGeometry geometry_{case_.length};
  const std::wstring path_ = TestPath(L"end.P2P");
  PieceMgr mgr_{1};
  CDiskFile disk_;
  uint64_t tail_offset_ = 0;
  Bytes tail_;
  uint32_t now_ = kStartTick;
  // The connection id of each of the origin's connections, 0 while it has none.
  std::vector<uint32_t> origin_;
  uint32_t connection_rate_ = 0;
  uint32_t last_cid_ = kSeedCid;
  std::deque<PieceSlice> asked_;
  std::optional<uint32_t> seed_due_;
  bool hopeless_ = false;
};

class RandomDownload : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(TaskQueue::Open()); }
  void TearDown() override { TaskQueue::Close(); }

  const TestFile file_;
};

}  // namespace

TEST_F(RandomDownload, EndsWithTheExactFileWhileOneHonestSourceRemains) {
  int runs_with_failed_pieces = 0;
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    Download download{file_, seed};
    EXPECT_EQ(download.Run({}, 0), Download::Outcome::Exact) << "seed " << seed;
    runs_with_failed_pieces += download.ErrorBytes() > 0;
  }
  EXPECT_GT(runs_with_failed_pieces, 100);
}

TEST_F(RandomDownload, GivesUpWhenEverySourceCorrupts) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    EXPECT_EQ(Download(file_, seed).Run({.corrupts = 100}, 100), Download::Outcome::Hopeless) << "seed " << seed;
    while (TaskQueue::GetCount() > 0) TaskQueue::Take(0);
  }
}

TEST_F(RandomDownload, EndsBesideASpoilingSeedThoughTheOriginIsSlowerThanATurnLasts) {
  constexpr uint64_t k64KiBPieces = 16 << 20;
  constexpr uint64_t k512KiBPieces = 1 << 30;
  const EndCase cases[] = {
      {k512KiBPieces, 6 << 10, 1000, false},        // slow once it has spoiled the piece
      {k512KiBPieces, 6 << 10, 3000, false},        // slower still
      {k64KiBPieces, 2 << 10, 12000, true},         // slow throughout
      {k512KiBPieces, 100 << 10, 12000, false},     // beside a fast origin, which it must not hold up for long
      {k512KiBPieces, 6 << 10, 1000, true, false},  // honest seeds
      {k64KiBPieces, 2 << 10, 12000, true, false},
  };
  for (const EndCase& end_case : cases) {
    for (const bool seed_first : {false, true}) {
      for (uint32_t seed = 1; seed <= 8; ++seed) {
        EndOfDownload download{end_case, seed_first, seed};
        EXPECT_EQ(download.Run(), EndOfDownload::Outcome::Exact)
            << "pieces of " << FileGeometry{end_case.length}.piece_size << ", origin at " << end_case.origin_rate
            << ", seed " << end_case.seed_block_ms << " ms, seed first " << seed_first << ", seed " << seed;
        EXPECT_TRUE(!end_case.spoils || download.ErrorBytes() > 0) << "the seed spoiled nothing";
      }
    }
  }
}
