#include <set>

#include "common/files.h"
#include "deployment.h"
#include "engine/core/config/engine_config.h"
#include "engine/core/config/registry_key.h"
#include "engine/core/log/engine_log.h"
#include "engine/core/util/ip_address.h"
#include "tests/support/test_support.h"

namespace {

void ReadSettings(std::string_view livep_dat) {
  // A folder for each text, because Windows caches INI files by name and time.
  static int count = 0;
  EnginePaths.module_directory = TestPath(std::to_wstring(++count));
  CreateDirectoryW(EnginePaths.module_directory.c_str(), nullptr);
  if (!livep_dat.empty()) WriteTestFile(EnginePaths.module_directory + L"\\livep.dat", AsBytes(livep_dat));
  UpdateEngineConfig();
}

std::string LogText(const CEngineLog& log) {
  const UniqueFile file = OpenForReading(log.Path(), FILE_SHARE_READ | FILE_SHARE_WRITE);
  Bytes text(FileSize(file.Get()).value());
  EXPECT_TRUE(ReadAt(file.Get(), 0, text));
  return std::string{AsText(text)};
}

}  // namespace

TEST(EngineConfig, HoldsValuesWithinTheirLimitsAndReplacesThemAllAtAReload) {
  ReadSettings(
      "[LimitControl]\nnvalue=-167772162\nPeerLog=1\n"
      "[PolicyControl1]\nHTTPTIMEOUT=100\nTASKTIMEOUT=-1\nP2PHAVESIZE=0\nSINGLESIZE=64\nMAXHTTPCONN=0\nPROBABILITY2=7\n"
      "[DomainControl]\nBackupZone=far.test\n[Network]\nTrackerAgentTime=3\nTcpPort=81\n");
  EXPECT_EQ(ActivePolicy[Policy::HTTPTIMEOUT], 30);
  EXPECT_EQ(ActivePolicy[Policy::TASKTIMEOUT], 60);
  EXPECT_EQ(ActivePolicy[Policy::P2PHAVESIZE], 0);
  EXPECT_EQ(ActivePolicy[Policy::SINGLESIZE], 65536);
  EXPECT_EQ(ActivePolicy[Policy::MAXHTTPCONN], 1);
  EXPECT_EQ(IpToString(EngineSettings.dns_proxy_ip), L"10.0.0.1");
  EXPECT_TRUE(EngineSettings.peer_log);
  EXPECT_EQ(EngineSettings.track_sampling, 7u);
  EXPECT_EQ(EngineSettings.backup_zone.Get(), L"FAR.TEST");
  EXPECT_EQ(EngineSettings.tracker_agent_time_ms, 3000u);
  EXPECT_EQ(EngineSettings.tcp_port, 81);

  for (const char* text : {"", "[LimitControl]\nPolicyNumber=0\n[PolicyControl1]\nHTTPTIMEOUT=9\n"}) {
    ReadSettings(text);
    EXPECT_EQ(ActivePolicy[Policy::HTTPTIMEOUT], 6);
    EXPECT_EQ(ActivePolicy[Policy::FIVESIZE], 2 << 20);
    EXPECT_EQ(IpToString(EngineSettings.dns_proxy_ip), deployment::kDnsProxyIpW);
    EXPECT_EQ(EngineSettings.backup_zone.Get(), L"");
    EXPECT_EQ(EngineSettings.backup_zone_speed, 50);
    EXPECT_EQ(EngineSettings.tcp_port, 8090);
  }
}

TEST(EngineConfig, DrawsOneOfAtMostFourPolicySets) {
  std::string text = "[LimitControl]\nPolicyNumber=9\n";
  for (int set = 1; set <= 9; ++set) text += Format("[PolicyControl%d]\nMAXCONNMSG=%d\n", set, set);
  ReadSettings(text);
  std::set<int> drawn;
  EXPECT_TRUE(WaitUntil([&] {
    UpdateEngineConfig();
    drawn.insert(ActivePolicy[Policy::MAXCONNMSG]);
    return drawn.size() == 4;
  }));
  EXPECT_EQ(drawn, (std::set{1, 2, 3, 4}));
}

TEST(EngineConfig, TakesTheLogLevelFromTheRegistryUnlessItIsOutOfRange) {
  const auto level_after_start = [] {
    EngineLog().Reset();
    PrepareEngineEnvironment(nullptr);
    return EngineLog().MinLevel();
  };
  EXPECT_EQ(level_after_start(), LogLevel::Warn);
  const UniqueKey key = CreateKey(HKEY_LOCAL_MACHINE, kEngineRegistryKey);
  WriteDword(key.Get(), L"LogLevel", 3);
  EXPECT_EQ(level_after_start(), LogLevel::Error);
  WriteDword(key.Get(), L"LogLevel", 7);
  EXPECT_EQ(level_after_start(), LogLevel::Debug);
  EXPECT_EQ(EnginePaths.version_text, L"");
}

TEST(EngineConfig, ReadsAFileVersion) {
  EnginePaths.module_directory = FolderOf(ModulePath(GetModuleHandleW(L"kernel32.dll")));
  wchar_t text[96] = {};
  EXPECT_FALSE(GetModuleFileVersion(L"kernel32.dll", std::span{text, 95}));
  EXPECT_FALSE(GetModuleFileVersion(L"missing.dll", text));
  ASSERT_TRUE(GetModuleFileVersion(L"kernel32.dll", text));
  EXPECT_EQ(std::ranges::count(text, L'.'), 3) << text;
  EXPECT_NE(text[0], L'0') << text;
}

TEST(RegistryKey, KeepsValuesWithinTheirSizes) {
  CRegistryKey key;
  EXPECT_FALSE(key.SetDword(L"number", 1));
  ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, L"Software"));
  key.SetInt(L"number", -2);
  key.SetString(L"fits", std::wstring(127, L'x'));
  key.SetString(L"long", std::wstring(128, L'x'));
  EXPECT_TRUE(key.SetBinary(L"bytes", Bytes(4096, 7)));
  EXPECT_FALSE(key.SetBinary(L"bytes", Bytes(4097, 8)));
  EXPECT_EQ(key.QueryInt(L"number"), -2);
  EXPECT_EQ(key.QueryDword(L"fits"), std::nullopt);
  EXPECT_EQ(key.QueryString(L"fits"), std::wstring(127, L'x'));
  EXPECT_EQ(key.QueryString(L"long"), std::nullopt);
  EXPECT_EQ(key.QueryBinary(L"bytes"), Bytes(4096, 7));
  EXPECT_EQ(key.QueryBinary(L"fits"), Bytes{});
}

TEST(EngineLog, WritesWantedEntriesInCodePage936) {
  CEngineLog log;
  log.Open(TestPath(L"a.log"));
  EXPECT_EQ(log.Error(L"too early"), 0);
  log.Enable();
  log.SetMinLevel(LogLevel::Warn);
  log.Info(L"too low");
  log.Warn(L"[%d.%3d] 失败", 1, 2);
  log.Error(L"%s", std::wstring(1500, L'x'));
  log.WriteRaw("raw %d", 3);

  std::string text = LogText(log);
  const size_t stamp = std::string_view{"2000-01-01 00:00:00:  0"}.size();
  text.erase(0, stamp).erase(text.find("[error]") - stamp, stamp);
  EXPECT_EQ(text,
            "[warn ]-->[1.  2] \xCA\xA7\xB0\xDC\r\n\r\n[error]-->" + std::string(1023, 'x') + "\r\n\r\nraw 3\r\n");

  log.Open(TestPath(L"no folder\\a.log"));
  EXPECT_EQ(log.Error(L"nowhere"), -1);
}

TEST(EngineLog, StartsAfreshOnlyAbove16MiB) {
  const std::wstring path = TestPath(L"a.log");
  WriteTestFile(path, Bytes(16 << 20));
  CEngineLog log;
  log.Enable();
  log.Open(path);
  log.WriteRaw("first");
  EXPECT_EQ(LogText(log).substr(16 << 20), "first\r\n");
  log.Open(path);
  log.WriteRaw("second");
  EXPECT_EQ(LogText(log), "second\r\n");
}

TEST(EngineLog, IsNamedAfterTheExecutable) {
  EXPECT_EQ(EngineLogPath(L"D:", L"C:\\a.b\\X.Y.exe"), L"D:\\ViziVozizoViv\\P2SP_x.log");
  EXPECT_EQ(EngineLogPath(L"D:", L"C:\\DURIRUDATENUV.exe"), L"D:\\ViziVozizoViv\\P2SP.log");
  EXPECT_EQ(EngineLogPath(L"D:", L"C:\\a.b\\plain"), L"D:\\ViziVozizoViv\\P2SP.log");
}
