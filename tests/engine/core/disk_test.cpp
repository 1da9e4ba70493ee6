#include "common/files.h"
#include "engine/core/disk/disk_scheduler.h"
#include "engine/core/disk/preallocation.h"
#include "engine/core/queue/task_queue.h"
#include "tests/engine/core/piece_hashes.h"
#include "tests/support/test_support.h"

#include <winioctl.h>

using enum DiskRequestType;
using Events = std::vector<std::string>;

class Disk : public testing::Test {
 protected:
  static constexpr uint32_t kTask = 7;
  static constexpr uint32_t kFenceTask = 8;

  void SetUp() override {
    ASSERT_TRUE(TaskQueue::Open());
    ASSERT_TRUE(disk_.Start());
    // With the privilege a large file could not stay sparse.
    EnableVolumePrivilege(kManageVolumePrivilege, false);
  }
  void TearDown() override {
    disk_.Stop();
    TaskQueue::Close();
  }

  void Post(DiskRequest request) {
    request.task_id = kTask;
    EXPECT_TRUE(disk_.Post(std::move(request)));
  }
  void Open(uint64_t size) {
    Post({.type = OpenForWriting, .value = size, .text = path_});
    EXPECT_EQ(TakeEvents(), Events{"300: 1 0 0"});
  }
  void WriteBytes(uint64_t offset, ByteSpan data) { Post({.type = Write, .value = offset, .data = Payload{data}}); }
  void WritePart(size_t begin, size_t end) { WriteBytes(begin, ByteSpan{content_}.subspan(begin, end - begin)); }
  void SendHashes() { Post({.type = SetPieceHashes, .data = Payload{PieceHashesOf(content_)}}); }

  // The answers to everything posted so far, as "type: p1 p2 p3". Another task's request marks their end.
  Events TakeEvents() {
    disk_.Post({.type = OpenForSeeding, .task_id = kFenceTask, .value = 1});
    disk_.Post({.type = Close, .task_id = kFenceTask});
    Events events;
    for (auto msg = TaskQueue::Take(60000); msg.value().task_id == kTask; msg = TaskQueue::Take(60000)) {
      events.push_back(Format("%d: %d %d %d", msg->type, msg->p1, msg->p2, msg->p3));
      last_data_ = ToBytes(msg->data.View());
      last_size_ = msg->size;
    }
    return events;
  }

  Bytes FileContent(const std::wstring& path) {
    disk_.Stop();
    return ReadTestFile(path);
  }

  CDiskScheduler disk_;
  const std::wstring path_ = TestPath(L"file.P2P");
  // Three pieces of one slice each.
  const Bytes content_ = RandomBytes(40000);
  Bytes last_data_;
  uint64_t last_size_ = 0;
};

TEST_F(Disk, JoinsPartsAndIgnoresGapsRepeatsAndOverruns) {
  Open(content_.size());
  SendHashes();
  WritePart(16380, 16480);
  WritePart(20000, 32768);
  WriteBytes(32768, Bytes(7233));
  WriteBytes(UINT64_MAX - 10, Bytes(100));
  WritePart(0, 16380);
  EXPECT_EQ(TakeEvents(), Events{});
  WritePart(16000, 16384);
  WritePart(16400, 40000);
  WriteBytes(0, Bytes(40000));
  EXPECT_EQ(TakeEvents(), (Events{"302: 0 1 0", "302: 1 1 0", "302: 2 1 0"}));
  EXPECT_EQ(FileContent(path_), content_);
}

TEST_F(Disk, TakesAFailedPieceAgainOnlyFromTheStartOfItsSlices) {
  Open(content_.size());
  WriteBytes(0, Bytes(16384));
  WritePart(16384, 32768);
  EXPECT_EQ(TakeEvents(), (Events{"302: 0 1 0", "302: 1 1 0"})) << "without hashes every piece passes";
  SendHashes();
  WriteBytes(32768, Bytes(7232));
  EXPECT_EQ(TakeEvents(), (Events{"302: 0 0 0", "302: 2 0 0"}));
  WritePart(1, 16384);
  Post({.type = CheckPiece, .value = 0});
  Post({.type = CheckPiece, .value = 1});
  EXPECT_EQ(TakeEvents(), (Events{"302: 0 0 0", "302: 1 1 0"}));
  WritePart(0, 40000);
  EXPECT_EQ(TakeEvents(), (Events{"302: 0 1 0", "302: 2 1 0"}));
}

TEST_F(Disk, ChecksTheWholeFileWithWhatAnEarlierRunStored) {
  WriteTestFile(path_, ByteSpan{content_}.first(32768));
  Post({.type = OpenForWriting, .value = 40000, .text = path_});
  Post({.type = CheckFile, .text = FileIdOf(content_)});
  EXPECT_EQ(TakeEvents(), (Events{"300: 1 0 0", Format("305: 0 %d 0", ERROR_CRC)}));
  WritePart(32768, 40000);
  TakeEvents();
  Post({.type = CheckFile, .text = FileIdOf(content_)});
  EXPECT_TRUE(TakeEvents().at(0).starts_with("305: 1"));
}

TEST_F(Disk, PutsOffsetsBeyond4GiBWhereTheyBelong) {
  constexpr uint64_t k4GiB = uint64_t{1} << 32;
  DWORD ignored;
  const DWORD access = GENERIC_READ | GENERIC_WRITE;
  UniqueFile file{CreateFileW(path_.c_str(), access, 0, nullptr, CREATE_NEW, 0, nullptr)};
  DeviceIoControl(file.Get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
  file.Reset();
  Open(5 * (k4GiB / 4));
  const Bytes piece = RandomBytes(524288);
  WriteBytes(k4GiB, ByteSpan{piece}.first(100));
  WriteBytes(k4GiB + 100, ByteSpan{piece}.subspan(100));
  Post({.type = Read, .value = k4GiB + 5, .size = 3, .cookie = 9});
  EXPECT_EQ(TakeEvents(), (Events{"302: 8192 1 0", "303: 9 4294967301 1"}));
  EXPECT_EQ(last_data_, ToBytes(ByteSpan{piece}.subspan(5, 3)));
  disk_.Stop();

  file = OpenForReading(path_);
  Bytes stored(piece.size());
  ASSERT_TRUE(ReadAt(file.Get(), k4GiB, stored));
  EXPECT_EQ(stored, piece);
  ASSERT_TRUE(ReadAt(file.Get(), 0, stored));
  EXPECT_EQ(stored, Bytes(piece.size()));
}

TEST_F(Disk, SeedsOnlyWhatTheFileHolds) {
  WriteTestFile(path_, content_);
  Post({.type = OpenForSeeding, .value = 40000, .text = path_});
  Post({.type = Read, .value = 0, .size = 16385, .cookie = 1});
  Post({.type = Read, .value = 40000, .size = 1, .cookie = 2});
  Post({.type = Read, .value = 39999, .size = 2, .cookie = 3});
  EXPECT_EQ(TakeEvents(), (Events{"300: 1 0 0", "303: 1 0 0", "303: 2 40000 0", "303: 3 39999 0"}));
  EXPECT_EQ(last_data_, Bytes{});
  EXPECT_EQ(last_size_, uint64_t{ERROR_HANDLE_EOF}) << "the system's error of the failed read";
  WritePart(16384, 32768);
  EXPECT_EQ(TakeEvents(), Events{Format("301: 1 0 %d", ERROR_ACCESS_DENIED)});
}

TEST_F(Disk, AnswersEveryRequestWithTheErrorOfAFailedOpen) {
  Post({.type = OpenForSeeding, .value = 40000, .text = path_});
  WritePart(0, 10);
  Post({.type = Rename, .text = TestPath(L"final")});
  EXPECT_EQ(TakeEvents(), (Events{"300: 0 2 0", "301: 0 0 2", "301: 0 0 2"}));
  EXPECT_FALSE(FileExists(path_));

  Post({.type = Close});
  WriteTestFile(path_, Bytes(10));
  Post({.type = OpenForSeeding, .value = 40000, .text = path_});
  EXPECT_TRUE(TakeEvents().at(0).starts_with("300: 0")) << "a file that cannot get its size is not open";
}

TEST_F(Disk, RenamesOverATargetThatCannotBeDeleted) {
  const std::wstring target = TestPath(L"final");
  WriteTestFile(target, AsBytes("old"));
  SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY);
  Open(content_.size());
  WritePart(0, 40000);
  TakeEvents();
  Post({.type = Rename, .text = target});
  Post({.type = Read, .value = 39999, .size = 1});
  EXPECT_EQ(TakeEvents(), (Events{"304: 1 0 0", "303: 0 39999 1"}));
  EXPECT_EQ(ReadTestFile(target), content_);
  WIN32_FIND_DATAW aside;
  const UniqueFind search{FindFirstFileW((target + L".?*").c_str(), &aside)};
  while (aside.nFileSizeLow != 3 && FindNextFileW(search.Get(), &aside)) continue;
  EXPECT_EQ(aside.nFileSizeLow, 3u);

  Post({.type = Close, .value = 1});
  TakeEvents();
  EXPECT_FALSE(FileExists(target));
}

TEST_F(Disk, FinishesQueuedWritesWhenItStopsAndCanStartAgain) {
  Post({.type = OpenForWriting, .value = content_.size(), .text = path_});
  for (size_t offset = 0; offset < content_.size(); offset += 10) WritePart(offset, offset + 10);
  EXPECT_EQ(FileContent(path_), content_);
  EXPECT_FALSE(disk_.Post({.type = Close}));
  ASSERT_TRUE(disk_.Start());
  TakeEvents();
  Open(content_.size());
}

TEST_F(Disk, PreallocatesOnlyWithThePrivilege) {
  EXPECT_EQ(PreallocateFile(path_, 40000), 0u);
  EXPECT_FALSE(FileExists(path_));
  ASSERT_EQ(EnableVolumePrivilege(kManageVolumePrivilege, true), 0u);
  EXPECT_EQ(PreallocateFile(TestPath(L"missing\\file"), 40000), DWORD{ERROR_PATH_NOT_FOUND});
  // Whether the zero fill can be skipped is up to the file system.
  PreallocateFile(path_, 40000);
  EXPECT_EQ(GetFileLength(path_), 40000u);
}
