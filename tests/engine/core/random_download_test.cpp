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

  void TakeVerdicts() {
    while (TaskQueue::GetCount() > 0) {
      const KnlMsg msg = TaskQueue::Take(0).value();
      EXPECT_NE(msg.type, EVT_DISK_ERROR);
      if (msg.type != EVT_DISK_PIECE_VERIFIED) continue;
      msg.p2 ? mgr_.OnPieceVerified(msg.p1) : mgr_.OnPieceFailed(msg.p1);
      hopeless_ |= !msg.p2 && mgr_.IsHopeless(msg.p1, now_);
    }
  }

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
