#include "common/files.h"
#include "common/registry.h"
#include "common/text.h"
#include "engine/http/proxy/auth_dialog_ids.h"
#include "engine/http/proxy/pac_script.h"
#include "engine/http/proxy/proxy_mgr.h"
#include "engine/http/proxy/stored_password.h"
#include "tests/engine/http/loopback.h"

namespace {

std::wstring Describe(const std::optional<ProxyAddress>& address) {
  return address ? Format(L"%d %s:%d", address->type, address->host, address->port) : L"";
}

std::string Returning(std::string_view expression) {
  return Format("function FindProxyForURL(url, host) { return %s; }", expression);
}

TEST(ProxyTexts, NameOneProxy) {
  const std::pair<const wchar_t*, const wchar_t*> ie_cases[] = {
      {L"a:80", L"3 a:80"},
      {L"ftp=f:21;http=a:80;https=b:443", L"3 a:80"},
      {L"socks=s:1080", L"4 s:1080"},
      {L"http://a:80", L"3 a:80"},
      {L"portless", L""},
      {L"https=b:443", L""},
  };
  for (const auto& [text, proxy] : ie_cases) EXPECT_EQ(Describe(ParseIeProxy(text)), proxy);

  const std::pair<const wchar_t*, const wchar_t*> pac_cases[] = {
      {L"PROXY   p:8080; DIRECT", L"3 p:8080"},
      {L"DIRECT; PROXY p:1; PROXY q:2", L"3 p:1"},
      {L"SOCKS s:1080", L"4 s:1080"},
      {L"SOCKS s:1080; DIRECT", L""},
      {L"PROXY p; SOCKS s:1", L""},
      {L"DIRECT", L""},
  };
  for (const auto& [text, proxy] : pac_cases) EXPECT_EQ(Describe(ParsePacResult(text)), proxy);
}

TEST(PacScript, HelpersHaveTheirStandardMeanings) {
  const std::pair<std::string, std::string> cases[] = {
      {"isPlainHostName('www')", "true"},
      {"isPlainHostName(host)", "false"},
      {"dnsDomainIs(host, '.b.test')", "true"},
      {"dnsDomainIs('a.b.test.evil.test', '.b.test')", "false"},
      {"localHostOrDomainIs('a', host)", "true"},
      {"localHostOrDomainIs('a.b', host)", "false"},
      {"shExpMatch(url, 'http://?.b.test/*(1)+.exe')", "true"},
      {"shExpMatch('aXb.test', '*.b.test')", "false"},
      {"shExpMatch(host, 'b.test')", "false"},
      {"dnsDomainLevels(host)", "2"},
      {"isResolvable(host) || isInNet(host, '0.0.0.0', '0.0.0.0')", "false"},
      {"dnsResolve(host) + myIpAddress()", "127.0.0.1127.0.0.1"},
  };
  std::string calls;
  for (const auto& [call, expected] : cases) calls += call + ", ";
  const auto result =
      P2SP_FindProxyForURL(Returning("[" + calls + "0].join()"), L"http://a.b.test/x/y(1)+.exe", L"a.b.test", 60000);
  const std::string answers = Format("%s", result.value_or(L""));
  const std::vector<std::string_view> fields = Split(answers, ',');
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(fields.at(i), cases[i].second) << cases[i].first;
}

TEST(PacScript, CannotWriteAFile) {
  const std::string script =
      "function FindProxyForURL(url, host) {"
      "  if (/native code/.test(ActiveXObject)) return 'within reach';"
      "  try { delete ActiveXObject; } catch (error) {}"
      "  try { new ActiveXObject('Scripting.FileSystemObject').CreateTextFile(url, true).Close(); }"
      "  catch (error) { return 'refused'; }"
      "  return 'written';"
      "}";
  const std::wstring file = TestPath(L"planted.txt");
  EXPECT_EQ(P2SP_FindProxyForURL(script, file, L"h", 60000), L"refused");
  EXPECT_FALSE(FileExists(file));
}

class Settings : public NetworkTest {
 protected:
  void SetUp() override {
    NetworkTest::SetUp();
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kEngineRegistryKey);
    key_ = CreateKey(HKEY_LOCAL_MACHINE, kEngineRegistryKey);
    SetIeProxy("");
    manager_.Init();
  }
  void TearDown() override {
    manager_.Uninit();
    NetworkTest::TearDown();
  }

  static void SetIeProxy(std::string_view proxy) {
    ByteWriter blob;
    blob.U32Le(0x46).U32Le(1).U32Le(proxy.empty() ? 1 : 3).U32Le(proxy.size()).Append(proxy).Zeros(40);
    const UniqueKey key =
        CreateKey(HKEY_CURRENT_USER, LR"(Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections)");
    ASSERT_TRUE(WriteValue(key.Get(), L"DefaultConnectionSettings", REG_BINARY, blob.View()));
  }
  void Store(const std::wstring& name, const std::wstring& text) { WriteString(key_.Get(), name, text); }
  std::optional<ProxyRecord> Proxy() { return manager_.GetProxyAddrW(L"http://a.test:81/f", L"a.test:81"); }
  std::wstring Described() {
    const std::optional<ProxyRecord> p = Proxy();
    return p ? Format(L"%d %s:%d %s/%s %d", p->kind, p->host, p->port, p->user, p->password, p->auth_type) : L"direct";
  }

  static HWND AwaitDialog() {
    HWND dialog = nullptr;
    EXPECT_TRUE(WaitUntil([&] { return IsWindowVisible(dialog = FindWindowW(nullptr, L"连接到p")); }));
    return dialog;
  }
  void AnswerDialog(const wchar_t* password, bool remember) {
    const HWND dialog = AwaitDialog();
    SetDlgItemTextW(dialog, IDC_PROXY_USER, L"me");
    SetDlgItemTextW(dialog, IDC_PROXY_PASSWORD, password);
    if (!remember) CheckDlgButton(dialog, IDC_PROXY_REMEMBER, BST_UNCHECKED);
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    EXPECT_FALSE(manager_.ApplyCredential(ReadProxyCredential(AwaitMessage(HttpMsgProxyAuth).data.View()).value()));
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(dialog); }));
  }

  UniqueKey key_;
  CProxyMgr manager_;
};

TEST_F(Settings, FollowInternetExplorerOnceAMinute) {
  SetIeProxy("p:80");
  Store(L"ieproxy", L"q;81;me;" + EncodeProxyPassword(L"pw") + L";2");
  manager_.LoadSetting();
  EXPECT_EQ(ReadDword(key_.Get(), L"proxytype"), 1u);
  EXPECT_EQ(Described(), L"1 p:80 / 1");

  SetIeProxy("q:81");
  manager_.CheckIESetting();
  EXPECT_EQ(Described(), L"1 p:80 / 1");
  manager_.CheckIESetting(GetTickCount() + 60001);
  EXPECT_EQ(Described(), L"1 q:81 me/pw 2");

  SetIeProxy("");
  manager_.CheckIESetting(GetTickCount() + 120002);
  EXPECT_EQ(Described(), L"direct");
}

TEST_F(Settings, TakeACustomProxyOnlyFromASoundRecord) {
  const std::wstring password(49, L'x');
  const std::tuple<DWORD, std::wstring, std::wstring> cases[] = {
      {0, L"p;8080", L"1 p:8080 / 1"},
      {2, L"s;1080;someone;" + EncodeProxyPassword(password), L"2 s:1080 someone/" + password + L" 1"},
      {0, L"portless", L"direct"},
      {1, L"p;8080", L"direct"},
  };
  WriteDword(key_.Get(), L"proxytype", 2);
  for (const auto& [kind, record, proxy] : cases) {
    WriteDword(key_.Get(), L"customproxytype", kind);
    Store(kind == 2 ? L"customsocks" : L"customhttp", record);
    manager_.LoadSetting();
    EXPECT_EQ(Described(), proxy);
  }
}

TEST_F(Settings, TakeAScriptFromAFileOrAWholeDownload) {
  const std::wstring file = TestPath(L"proxy.pac");
  WriteTestFile(file, AsBytes(Returning("host == 'a.test' ? 'SOCKS f:1' : 'DIRECT'")));
  EXPECT_TRUE(manager_.LoadPacFile(L"FILE://" + file));

  const std::string script = Returning("'PROXY d:2'");
  const std::string response = Response(200, "", script);
  for (const std::string& broken :
       {response.substr(0, response.size() - 1), Response(404, "", script), "HTTP/1.1 200 OK\r\n\r\n" + script}) {
    EXPECT_FALSE(manager_.DownloadPac(LoopbackServer{broken}.Url())) << broken;
  }
  EXPECT_EQ(Described(), L"2 f:1 / 1");

  const LoopbackServer server{response};
  EXPECT_TRUE(manager_.DownloadPac(LoopbackServer{Response(302, Format("Location: %s\r\n", server.Url()))}.Url()));
  EXPECT_EQ(Described(), L"1 d:2 / 1");

  EXPECT_FALSE(manager_.LoadPacFile(L"file://" + TestPath(L"missing.pac")));
  EXPECT_EQ(Described(), L"direct");
  manager_.SetPacScript(Returning("no_such_function()"));
  EXPECT_EQ(Described(), L"direct");
  EXPECT_EQ(manager_.GetProxyType(), ProxyType::None);
}

TEST_F(Settings, RememberTheCredentialsOfAScriptsProxy) {
  manager_.SetPacScript(Returning("'PROXY p:80'"));
  const ProxyRecord refused = Proxy().value();
  EXPECT_TRUE(manager_.NotifyWinPop(1, refused, nullptr));
  EXPECT_TRUE(manager_.NotifyWinPop(2, refused, nullptr));
  AnswerDialog(L"pw", true);
  EXPECT_EQ(FindWindowW(nullptr, L"连接到p"), nullptr) << "one dialog serves both tasks";

  // A straggler that failed with the old credentials is told to retry.
  EXPECT_TRUE(manager_.NotifyWinPop(3, refused, nullptr));
  EXPECT_EQ(TaskQueue::Take(0).value().type, HttpMsgProxyAuth);

  manager_.SetAuthType(L"p", 80, ProxyAuthType::Ntlm);
  CProxyMgr next_run;
  next_run.SetPacScript(Returning("'PROXY p:80'"));
  const ProxyRecord proxy = next_run.GetProxyAddrW(L"http://a.test/", L"a.test").value();
  EXPECT_EQ(proxy.password, L"pw");
  EXPECT_EQ(proxy.auth_type, ProxyAuthType::Ntlm);
}

TEST_F(Settings, GiveAScriptsProxyNoOtherProxysPassword) {
  manager_.SetPacScript(Returning("url.indexOf('other') < 0 ? 'PROXY p:80' : 'PROXY q:81'"));
  EXPECT_TRUE(manager_.NotifyWinPop(1, Proxy().value(), nullptr));
  AnswerDialog(L"pw", false);
  EXPECT_EQ(Described(), L"1 p:80 me/pw 1");

  const ProxyRecord other = manager_.GetProxyAddrW(L"http://other.test/f", L"other.test").value();
  EXPECT_EQ(Format(L"%s:%d %s/%s", other.host, other.port, other.user, other.password), L"q:81 /");
  EXPECT_EQ(Described(), L"1 p:80 me/pw 1");
}

TEST_F(Settings, NeverStoreAPasswordThatIsNotToBeRemembered) {
  SetIeProxy("p:80");
  manager_.LoadSetting();
  EXPECT_TRUE(manager_.NotifyWinPop(1, Proxy().value(), nullptr));
  AnswerDialog(L"pw", false);
  manager_.SetAuthType(L"p", 80, ProxyAuthType::Ntlm);
  EXPECT_EQ(Described(), L"1 p:80 me/pw 2");
  EXPECT_EQ(ReadString(key_.Get(), L"ieproxy"), std::nullopt);
}

TEST_F(Settings, NeverStoreThatPasswordForTheNextProxyEither) {
  manager_.SetPacScript(Returning("'PROXY p:80'"));
  EXPECT_TRUE(manager_.NotifyWinPop(1, Proxy().value(), nullptr));
  AnswerDialog(L"pw", false);
  EXPECT_EQ(Described(), L"1 p:80 me/pw 1");

  SetIeProxy("p:80");
  manager_.LoadSetting();
  manager_.SetAuthType(L"p", 80, ProxyAuthType::Ntlm);
  EXPECT_EQ(ReadString(key_.Get(), L"ieproxy"), std::nullopt);
}

TEST_F(Settings, UninitEndsTheDialogAndTheDownload) {
  const LoopbackServer silent{[](Client& client) { client.WaitForHangUp(); }};
  SetIeProxy("p:80");
  manager_.LoadSetting();
  manager_.StartPacDownload(silent.Url(), false);
  EXPECT_TRUE(manager_.NotifyWinPop(1, Proxy().value(), nullptr));
  const HWND dialog = AwaitDialog();
  manager_.Uninit();
  EXPECT_FALSE(IsWindow(dialog));
  EXPECT_FALSE(manager_.NotifyWinPop(1, Proxy().value(), nullptr));
}

// Last, because the script may go on running until the process ends.
TEST(EndlessPacScript, IsGivenUp) {
  EXPECT_EQ(P2SP_FindProxyForURL("function FindProxyForURL(url, host) { for (;;) {} }", L"u", L"h", 100), std::nullopt);
}

}  // namespace
