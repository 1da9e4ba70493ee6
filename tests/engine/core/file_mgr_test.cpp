#include "engine/core/disk/file_mgr.h"

#include "common/files.h"
#include "engine/core/config/engine_config.h"
#include "tests/support/test_support.h"

class ResumeFiles : public testing::Test {
 protected:
  void SetUp() override { EnginePaths.temp_directory = TestPath(L""); }

  const std::wstring mem_path_ = TestPath(L"C__a.exe.mem");
  const Bytes bitmap_ = FromHex("80 40");
};

TEST_F(ResumeFiles, StayInTheTemporaryFolder) {
  EXPECT_EQ(CFileMgr::MakeResumeName(L"C:\\x/../../a", L".trt"), TestPath(L"C__x_.._.._a.trt"));
}

TEST_F(ResumeFiles, AreWrittenOnlyWhenSomethingChanged) {
  CFileMgr files{L"C:\\a.exe", 1};
  ASSERT_EQ(files.SetMemFile(bitmap_, 10, 160000), 0);
  // Behind the manager's back, so that any further write would show.
  const std::wstring moved = TestPath(L"moved");
  ASSERT_TRUE(MoveFileW(mem_path_.c_str(), moved.c_str()));
  const auto written_at = [&] {
    WIN32_FILE_ATTRIBUTE_DATA data;
    GetFileAttributesExW(moved.c_str(), GetFileExInfoStandard, &data);
    return data.ftLastWriteTime.dwHighDateTime;
  };
  const UniqueFile stamp{CreateFileW(moved.c_str(), FILE_WRITE_ATTRIBUTES, 7, nullptr, OPEN_EXISTING, 0, nullptr)};
  const FILETIME long_ago{0, 30000000};
  ASSERT_TRUE(SetFileTime(stamp.Get(), nullptr, nullptr, &long_ago));
  EXPECT_EQ(files.SetMemFile(bitmap_, 10, 160000), 0);
  EXPECT_EQ(written_at(), long_ago.dwHighDateTime);
  EXPECT_EQ(files.SetMemFile(bitmap_, 10, 160001), 0);
  EXPECT_NE(written_at(), long_ago.dwHighDateTime);

  files.DeleteMemFile();
  EXPECT_EQ(files.GetMemSize(), 0u);
  EXPECT_EQ(files.SetMemFile(bitmap_, 10, 160001), 0);
  EXPECT_EQ(files.GetMemSize(), 18u);
}

TEST_F(ResumeFiles, ReplaceLongerLeftoversCompletely) {
  WriteTestFile(mem_path_, RandomBytes(500));
  WriteTestFile(TestPath(L"C__a.exe.trt"), RandomBytes(500));
  CFileMgr files{L"C:\\a.exe", 1};
  ResumeMemFile content;
  Bytes torrent;
  EXPECT_EQ(files.LoadMemFile(content, 500), CFileMgr::kWrongSize);
  EXPECT_EQ(files.LoadTorrentFile(torrent, 499), CFileMgr::kWrongSize);
  EXPECT_EQ(files.SetMemFile(bitmap_, 10, 160000), 0);
  EXPECT_EQ(files.SaveTorrentFile(RandomBytes(13, 2)), 0);
  EXPECT_EQ(files.LoadMemFile(content, 500), 0);
  EXPECT_EQ(content, (ResumeMemFile{160000, 10, bitmap_}));
  EXPECT_EQ(files.LoadTorrentFile(torrent, 500), 0);
  EXPECT_EQ(torrent, RandomBytes(13, 2));
}

TEST_F(ResumeFiles, IgnoreAHugeDamagedFileWithoutReadingIt) {
  // A header that claims ten pieces, on a file of 2 GiB: read whole, it would not even fit in memory.
  WriteTestFile(mem_path_, FromHex("40 71 02 00 00 00 00 00 0a 00 00 00 80 40"));
  UniqueFile file{CreateFileW(mem_path_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr)};
  ASSERT_TRUE(ResizeFile(file.Get(), INT32_MAX));
  file.Reset();
  CFileMgr files{L"C:\\a.exe", 1};
  ResumeMemFile content;
  EXPECT_EQ(files.GetMemSize(), uint64_t{INT32_MAX});
  EXPECT_EQ(files.LoadMemFile(content, INT32_MAX), CFileMgr::kWrongSize);
  EXPECT_EQ(files.SetMemFile(bitmap_, 10, 160000), 0);
  EXPECT_EQ(files.LoadMemFile(content, INT32_MAX), 0);
  EXPECT_EQ(content, (ResumeMemFile{160000, 10, bitmap_}));
}

TEST_F(ResumeFiles, ReportWhatWentWrongAndWhere) {
  CFileMgr files{L"C:\\a.exe", 1};
  EXPECT_EQ(files.SetMemFile(bitmap_, 17, 160000), CFileMgr::kBadArgument);
  EXPECT_EQ(files.LastLine(), 330);

  WriteTestFile(mem_path_, bitmap_);
  UniqueFile other_program = OpenForReading(mem_path_, 0);
  EXPECT_TRUE(CFileMgr::IsFileExisting(mem_path_));
  EXPECT_FALSE(CFileMgr::IsFileExisting(TestPath(L"no\\such")));
  EXPECT_EQ(files.GetMemSize(), 0u);
  EXPECT_EQ(files.LastError(), CFileMgr::kCannotOpen);
  EXPECT_EQ(files.SetMemFile(bitmap_, 10, 160000), ERROR_SHARING_VIOLATION);
  other_program.Reset();
  EXPECT_EQ(files.SetMemFile(bitmap_, 10, 160000), 0);
  EXPECT_EQ(files.GetMemSize(), 18u);
}
