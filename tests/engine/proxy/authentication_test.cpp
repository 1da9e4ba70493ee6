#include "common/registry.h"
#include "engine/http/http_mgr.h"
#include "engine/http/proxy/base64.h"
#include "engine/http/proxy/proxy_mgr.h"
#include "tests/engine/http/loopback.h"

namespace {

using enum ProxyAuthType;
using Authentication = NetworkTest;

const std::string kChallenge = "Proxy-Authenticate: NTLM " + Base64Encode(Bytes(32)) + "\r\n";

std::string Offers(std::initializer_list<const char*> schemes) {
  std::string lines;
  for (const char* scheme : schemes) lines += Format("Proxy-Authenticate: %s\r\n", scheme);
  return Response(407, lines);
}

TEST_F(Authentication, SendsTheLineOfItsScheme) {
  const std::tuple<ProxyAuthType, std::wstring, std::string> cases[] = {
      {None, L"user", "Accept: "},
      {Basic, L"domain\\user", "Proxy-Authorization: Basic dXNlcjpzZWNyZXQ=\r\n"},
      // The second byte of this character is a backslash in code page 936.
      {Basic, L"乗", "Proxy-Authorization: Basic gVw6c2VjcmV0\r\n"},
  };
  for (const auto& [scheme, user, second_line] : cases) {
    Transcript requests;
    const LoopbackServer server{[&](Client& client) { requests.Add(client.ReadRequest()); }};
    ProxyRecord proxy = server.AsProxy(scheme);
    proxy.user = user;
    HttpConnection connection;
    connection.SetProxy(proxy);
    Request(connection, L"http://a.test:81/f");
    AwaitClose(connection);
    const std::string request = requests.Get().at(0);
    EXPECT_TRUE(request.starts_with("GET http://a.test:81/f HTTP/1.1\r\n" + second_line)) << request;
  }
}

TEST_F(Authentication, AnswersOneChallengeAndSkipsItsBody) {
  const std::string decoy = Response(200, "", "decoy");
  const std::string announced = Format("HTTP/1.1 407 X\r\n%sContent-Length: %d\r\n\r\n", kChallenge, decoy.size());
  const struct {
    std::string first;
    std::string second;
    HttpCloseReason reason;
  } cases[] = {
      {announced + decoy, Response(200, "", "file"), HttpCloseReason::None},
      {announced + decoy.substr(0, 3), decoy.substr(3) + Response(200, "", "file"), HttpCloseReason::None},
      {Response(407, "Proxy-Authenticate: Negotiate\r\n" + kChallenge), Response(200, "", "file"),
       HttpCloseReason::None},
      {Response(407, kChallenge), Response(407, kChallenge), HttpCloseReason::ProxyAuthFailed},
      {Offers({"NTLM"}), "", HttpCloseReason::ProxyAuthFailed},
      {Offers({"NTLM AAAA"}), "", HttpCloseReason::BuildRequestFailed},
  };
  for (const auto& test : cases) {
    const LoopbackServer server{[&](Client& client) {
      EXPECT_NE(client.ReadRequest().find("NTLM TlRMTVNTUAAB"), std::string::npos);
      client.Write(test.first);
      if (client.ReadRequest().find("NTLM TlRMTVNTUAAD") != std::string::npos) client.Write(test.second);
    }};
    HttpConnection connection;
    connection.SetProxy(server.AsProxy(Ntlm));
    Request(connection, L"http://a.test/f");
    const Reports reports = AwaitClose(connection);
    EXPECT_EQ(reports.reason, test.reason) << test.first;
    EXPECT_EQ(reports.data, test.reason == HttpCloseReason::None ? "file" : "");
  }
}

TEST_F(Authentication, TaskMovesToTheSchemeThatIsOffered) {
  const struct {
    ProxyAuthType before;
    std::string refusal;
    std::optional<ProxyAuthType> reported;
    ProxyAuthType after;
  } cases[] = {
      {Basic, Offers({"Basic realm=x", "NTLM"}), std::nullopt, Ntlm},
      {Basic, Offers({"NTLM", "Negotiate"}), std::nullopt, Negotiate},
      {Basic, Offers({"Basic realm=x"}), Basic, Basic},
      {Ntlm, Offers({"Negotiate", "NTLM"}), Ntlm, Ntlm},
      {Ntlm, Offers({"Basic realm=x"}), std::nullopt, Basic},
      {None, Offers({"Digest"}), std::nullopt, Basic},
      {Basic, Offers({"Digest"}), Unsupported, Basic},
  };
  const UniqueKey key = CreateKey(HKEY_LOCAL_MACHINE, kEngineRegistryKey);
  WriteDword(key.Get(), L"proxytype", 2);
  WriteDword(key.Get(), L"customproxytype", 0);
  for (const auto& test : cases) {
    SCOPED_TRACE(test.refusal);
    const LoopbackServer server{test.refusal};
    WriteString(key.Get(), L"customhttp", FormatProxyRecord(server.AsProxy(test.before), true));
    CProxyMgr::Instance().LoadSetting();

    HttpMgr manager;
    manager.Init(1);
    ASSERT_EQ(manager.Start(L"http://10.0.0.1/f", 1, true, 0), HttpMgrError::None);
    manager.HttpConnnect(AwaitMessage(HttpMsgConnected).p1);
    manager.AsyncStartHttp(manager.FindIdleConnect(), 0, UINT64_MAX);
    const std::optional<ProxyRecord> reported = manager.ChangeAuthType(AwaitMessage(HttpMsgClosed).p1);
    EXPECT_EQ(reported ? std::optional{reported->auth_type} : std::nullopt, test.reported);

    uint32_t cid = 0;
    ASSERT_EQ(manager.OpenConnection(cid), HttpMgrError::None);
    AwaitMessage(HttpMsgConnected);
    EXPECT_EQ(manager.FindConnect(cid)->auth_type, test.after);
    EXPECT_EQ(ReadString(key.Get(), L"customhttp"), FormatProxyRecord(server.AsProxy(test.after), true));
  }
}

}  // namespace
