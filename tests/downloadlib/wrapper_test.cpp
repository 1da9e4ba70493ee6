#include "common/encoding.h"
#include "common/files.h"
#include "installer/download/http_download.h"
#include "installer/download/packed_resource.h"
#include "tests/support/test_support.h"

#define LIBRARY(name) FindExport<decltype(name)>(library_.Get(), #name)

namespace {

class DownloadLibrary : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UnpackResourceToFile(kDownloadLibraryId, kDownloadLibraryType, path_));
    library_.Reset(LoadLibraryW(path_.c_str()));
    ASSERT_TRUE(library_);
  }

  const std::wstring path_ = TestPath(L"Vezive.dll");
  UniqueModule library_;
};

TEST(PackedResource, AMissingResourceOrFolderIsAFailure) {
  EXPECT_FALSE(UnpackResourceToFile(kDownloadLibraryId + 1, kDownloadLibraryType, TestPath(L"none.dll")));
  EXPECT_FALSE(FileExists(TestPath(L"none.dll")));
  EXPECT_FALSE(UnpackResourceToFile(kDownloadLibraryId, kDownloadLibraryType, TestPath(L"missing\\a.dll")));
}

TEST(HttpDownloadWrapper, FailsWithALibraryThatIsNotOurs) {
  CHttpDownload download;
  EXPECT_FALSE(download.Load(TestPath(L"absent.dll")));
  ASSERT_TRUE(download.Load(L"version.dll"));
  EXPECT_FALSE(download.Download(L"http://a.test/", TestPath(L"file"), 1000));
  EXPECT_FALSE(download.Start(L"http://a.test/", TestPath(L"file"), 1, 0));
  P2SPTaskInfo info{};
  download.GetStatus(info);
  EXPECT_EQ(info.byFinishStatus, FinishStatus::Failed);
}

TEST_F(DownloadLibrary, ARefusedStartNamesItsReasonAndSparesTheTarget) {
  const std::string target = ToAnsi(TestPath(L"existing"));
  WriteTestFile(FromAnsi(target), AsBytes("precious"));
  const std::string too_long = "http://a.test/" + std::string(2048, 'x');
  const struct {
    uint16_t size;
    const char* addresses;
    const char* headers;
    int code;
    const wchar_t* text;
  } cases[] = {
      {0x44, "http://a.test/", nullptr, -17, L"无效的调用参数(错误码: -17)"},
      {0x40, "http://a.test/", "A: b\r\nC: d", -17, L"附加HTTP头格式不正确(错误码: -17)"},
      {0x48, "http://a.test/; ftp://b.test/", nullptr, -1, L"第2个url中包含了不支持的协议类型(错误码: -1)"},
      {0x50, too_long.c_str(), nullptr, -2, L"第1个url包含太多字符, 系统无法处理(错误码: -2)"},
      {0x60, " ;http://a.test/", nullptr, -3, L"url组中, 没有一个合法的服务器(错误码: -3)"},
  };
  HttpDownloadObject* object = LIBRARY(HttpCreateDownloadObj)();
  for (const auto& c : cases) {
    const HttpDownloadDescriptor descriptor{
        .size = c.size, .path = target.c_str(), .addresses = c.addresses, .extra_headers = c.headers};
    EXPECT_EQ(LIBRARY(HttpDownloadExA)(object, &descriptor, nullptr), 1);
    int code = 0;
    const char* text = nullptr;
    ASSERT_EQ(LIBRARY(HttpGetStateA)(object, &code, &text), HttpObjectState::Ended);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(FromCodePage(text, kCodePageGbk), c.text);
  }
  LIBRARY(HttpDeleteDownloadObj)(object);
  EXPECT_EQ(AsText(ReadTestFile(FromAnsi(target))), "precious");
}

TEST_F(DownloadLibrary, ARunningDownloadRefusesASecondAndCanBeCancelled) {
  const std::string target = ToAnsi(TestPath(L"file"));
  HttpDownloadParams params;
  LIBRARY(HttpInitDownPara)(&params);
  params.path = target.c_str();
  params.addresses = "http://localhost:1/;http://localhost:2/";
  HttpDownloadObject* object = LIBRARY(HttpCreateDownloadObj)();
  ASSERT_EQ(LIBRARY(HttpDownload)(object, &params, nullptr), 1);
  EXPECT_EQ(LIBRARY(HttpDownload)(object, &params, nullptr), 0);

  HttpPeerRecord peers[2];
  int count = 1;
  EXPECT_EQ(LIBRARY(HttpGetAllPeer)(object, peers, &count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(LIBRARY(HttpGetAllPeer)(object, peers, &count), 1);
  EXPECT_EQ(peers[1].status, 10057);

  LIBRARY(HttpResetAll)(object);
  EXPECT_EQ(LIBRARY(HttpGetLastError)(object, nullptr), -5);
  EXPECT_EQ(LIBRARY(HttpGetConnectState)(object, nullptr, nullptr, nullptr), 0);
  EXPECT_FALSE(FileExists(FromAnsi(target)));
  LIBRARY(HttpDeleteDownloadObj)(object);
  EXPECT_EQ(LIBRARY(HttpGetState)(nullptr, nullptr, nullptr), HttpObjectState::Ended);
}

}  // namespace
