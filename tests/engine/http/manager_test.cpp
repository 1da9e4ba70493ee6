#include "common/registry.h"
#include "engine/core/config/policy.h"
#include "engine/http/http_mgr.h"
#include "engine/http/proxy/proxy_mgr.h"
#include "tests/engine/http/loopback.h"

namespace {

constexpr uint64_t kLength = 1 << 20;

// Sends the header for a file of kLength bytes, and then nothing.
LoopbackServer::Script Stalling(std::string header) {
  return [header](Client& client) {
    if (!client.ReadRequest().empty()) client.Write(header);
    client.WaitForHangUp();
  };
}

const std::string kWholeFile = Format("HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n", kLength);

// A custom HTTP proxy for the engine while it lives; the tests after it go direct.
struct ProxySetting {
  ProxySetting() { WriteDword(key.Get(), L"customproxytype", 0); }
  ~ProxySetting() { Use(nullptr); }
  void Use(const LoopbackServer* proxy) const {
    if (proxy) WriteString(key.Get(), L"customhttp", FormatProxyRecord(proxy->AsProxy(ProxyAuthType::None), true));
    WriteDword(key.Get(), L"proxytype", proxy ? 2 : 0);
    CProxyMgr::Instance().LoadSetting();
  }
  UniqueKey key = CreateKey(HKEY_LOCAL_MACHINE, kEngineRegistryKey);
};

// Sends a whole header and then ends the body short, in good order.
void AnswerShort(Client& client) {
  if (!client.ReadRequest().empty()) client.Write(kWholeFile + std::string(1000, 'x'));
}

class Manager : public NetworkTest {
 protected:
  static void Start(HttpMgr& manager, const std::wstring& url, uint32_t limit, uint64_t length) {
    manager.Init(1);
    ASSERT_EQ(manager.Start(url, limit, true, length), HttpMgrError::None);
    EXPECT_EQ(manager.GetConnectQuota(), 0u);
    AwaitMessage(HttpMsgDns);
    ASSERT_EQ(manager.AddIplist("127.0.0.1", std::array{kLoopback}), HttpMgrError::None);
  }

  static uint32_t StartRange(HttpMgr& manager, uint64_t begin) {
    uint32_t cid = 0;
    manager.RefreshHosts();
    EXPECT_EQ(manager.OpenConnection(cid), HttpMgrError::None);
    EXPECT_TRUE(manager.HttpConnnect(AwaitMessage(HttpMsgConnected).p1));
    EXPECT_EQ(manager.AsyncStartHttp(manager.FindIdleConnect(), begin, kLength), HttpMgrError::None);
    return cid;
  }

  static bool Accepts(HttpMgr& manager, uint64_t begin) {
    const uint32_t cid = StartRange(manager, begin);
    return manager.RecvHttpHead(cid, AwaitMessage(HttpMsgHeader).p2);
  }
};

TEST_F(Manager, LimitsConnectionsByLengthAndPolicy) {
  const struct {
    uint32_t asked;
    uint64_t length;
    uint32_t connections;
    uint32_t ranges;
  } cases[] = {{5, 20000, 1, 1}, {9, kLength, 6, 6}, {9, 1ull << 32, 9, 9}, {99, 9 * kLength, 20, 20}, {5, 0, 5, 1}};
  for (const auto& test : cases) {
    HttpMgr manager;
    Start(manager, L"http://127.0.0.1/", test.asked, test.length);
    EXPECT_EQ(manager.GetConnectQuota(), test.connections) << test.length;
    EXPECT_EQ(manager.GetStartQuota(), test.ranges) << test.length;
    manager.Pause();
    EXPECT_EQ(manager.GetConnectQuota(), 0u);
  }
}

TEST_F(Manager, FallsBackToReadingFromTheStartWithoutRanges) {
  const LoopbackServer server{Stalling(kWholeFile)};
  HttpMgr manager;
  Start(manager, server.Url(), 5, kLength);
  EXPECT_FALSE(Accepts(manager, 1000));
  EXPECT_EQ(manager.GetMaxConnections(), 1u);
  EXPECT_TRUE(Accepts(manager, 1000));
}

TEST_F(Manager, BlocksAServerWithAnotherLength) {
  const LoopbackServer server{Stalling(kWholeFile)};
  HttpMgr manager;
  Start(manager, server.Url(), 5, kLength + 1);
  EXPECT_FALSE(Accepts(manager, 0));
  uint32_t cid = 0;
  EXPECT_EQ(manager.OpenConnection(cid), HttpMgrError::NoUsableSource);
}

TEST_F(Manager, BlocksAnAddressAfterFiveRefusedConnects) {
  HttpMgr manager;
  Start(manager, L"http://127.0.0.1:9/", 5, kLength);
  int attempts = 0;
  uint32_t cid = 0;
  for (HttpMgrError error; attempts < 9 && (error = manager.OpenConnection(cid)) != HttpMgrError::NoUsableSource;) {
    manager.RefreshHosts();
    if (error == HttpMgrError::WaitingForName) continue;
    ++attempts;
    const auto reason = static_cast<HttpCloseReason>(AwaitMessage(HttpMsgClosed).p2);
    EXPECT_EQ(manager.ProcHttpFail(cid, reason).close_param, WSAECONNREFUSED);
  }
  EXPECT_EQ(attempts, 5);
}

TEST_F(Manager, SpacesConnectionsOutForABusyServer) {
  const LoopbackServer server{Response(503)};
  HttpMgr manager;
  Start(manager, server.Url(), 5, kLength);
  const uint32_t cid = StartRange(manager, 0);
  AwaitMessage(HttpMsgClosed);
  const uint32_t before = GetTickCount();
  EXPECT_EQ(manager.ProcHttpFail(cid, HttpCloseReason::StatusRefused).http_status, 503);
  const uint32_t after = GetTickCount();
  EXPECT_EQ(manager.GetConnectQuota(after), after - before < 10000 ? 0u : 5u);
  EXPECT_EQ(manager.GetConnectQuota(after + 20000), 5u);
  EXPECT_EQ(manager.GetConnectQuota(after + 29000), 0u);
}

// Answers that block no address, directly or because there is none through a proxy, must not bring the next
// connection at once: the server would be asked on every tick.
TEST_F(Manager, SpacesConnectionsOutAfterAnswersThatBlockNothing) {
  const std::string length = Format("Content-Length: %d\r\n", kLength);
  const std::string loop = "HTTP/1.1 302 X\r\nLocation: http://10.0.0.1/f\r\nContent-Length: 0\r\n\r\n";
  const struct {
    std::string response;
    bool proxied;
  } cases[] = {
      {Response(204), false},
      {Response(308, "Location: /f\r\n"), false},
      {"HTTP/1.1 abc X\r\n\r\n", false},
      {"", false},
      {Response(204), true},
      {Response(308, "Location: /f\r\n"), true},
      {Response(304), true},
      {Response(503), true},
      {"HTTP/1.1 abc X\r\n\r\n", true},
      {"garbage in\r\n\r\n", true},
      {"HTTP/1.1 200 X\r\n" + length + "Transfer-Encoding: chunked\r\n\r\n", true},
      {"HTTP/1.1 200 X\r\n" + length + "Content-Encoding: gzip\r\n\r\n", true},
      {Response(200, "", "short"), true},
      {loop, true},
      {"", true},
  };
  const ProxySetting setting;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.response + (test.proxied ? " through a proxy" : ""));
    const LoopbackServer server{test.response};
    setting.Use(test.proxied ? &server : nullptr);

    HttpMgr manager;
    if (test.proxied) {
      manager.Init(1);
      ASSERT_EQ(manager.Start(L"http://10.0.0.1/f", 1, true, kLength), HttpMgrError::None);
      manager.HttpConnnect(AwaitMessage(HttpMsgConnected).p1);
      manager.AsyncStartHttp(manager.FindIdleConnect(), 0, kLength);
    } else {
      Start(manager, server.Url(), 1, kLength);
      StartRange(manager, 0);
    }
    for (bool open = true; open;) {
      const std::optional<KnlMsg> message = TaskQueue::Take(kPatienceMs);
      ASSERT_TRUE(message);
      if (message->type == HttpMsgHeader) open = manager.RecvHttpHead(message->p1, message->p2);
      if (message->type != HttpMsgClosed) continue;
      manager.ProcHttpFail(message->p1, static_cast<HttpCloseReason>(message->p2));
      open = false;
    }
    const uint32_t after = GetTickCount();
    EXPECT_EQ(manager.GetConnectQuota(after), 0u);
    EXPECT_EQ(manager.GetConnectQuota(after + 10000), 1u);
  }
}

TEST_F(Manager, BlocksAnAddressAfterTenAnswersThatClosedShort) {
  // An answer that ends short of its length with a normal close is found only by the idle kick. A connection that is
  // merely silent is kicked as often, but counts nothing: the network may have stalled, not the server.
  const LoopbackServer short_answers{AnswerShort};
  const LoopbackServer silent{Stalling(kWholeFile)};
  for (const auto& [server, closes, expected_kicks] : {std::tuple{&short_answers, true, 10}, {&silent, false, 12}}) {
    HttpMgr manager;
    Start(manager, server->Url(), 1, kLength);
    int kicks = 0;
    uint32_t cid = 0;
    for (HttpMgrError error; kicks < 12 && (error = manager.OpenConnection(cid)) != HttpMgrError::NoUsableSource;) {
      manager.RefreshHosts();
      if (error == HttpMgrError::WaitingForName) continue;
      ASSERT_EQ(error, HttpMgrError::None);
      EXPECT_TRUE(manager.HttpConnnect(AwaitMessage(HttpMsgConnected).p1));
      EXPECT_EQ(manager.AsyncStartHttp(manager.FindIdleConnect(), 0, kLength), HttpMgrError::None);
      EXPECT_TRUE(manager.RecvHttpHead(cid, AwaitMessage(HttpMsgHeader).p2));
      if (closes) {
        ASSERT_TRUE(
            WaitUntil([&] { return manager.FindHttp(cid)->connection->GetState() == HttpConnectionState::Closed; }));
      }
      HttpRecord* const idle = manager.PickKickHttp(GetTickCount() + 30001);
      ASSERT_EQ(idle, manager.FindHttp(cid));
      ++kicks;
      EXPECT_EQ(manager.StopHttp(idle), HttpMgrError::None);
    }
    EXPECT_EQ(kicks, expected_kicks) << (closes ? "short answers" : "silent");
  }
}

TEST_F(Manager, GivesAUrlUpAfterTenAnswersThatClosedShortThroughAProxy) {
  const LoopbackServer proxy{AnswerShort};
  const ProxySetting setting;
  setting.Use(&proxy);
  HttpMgr manager;
  manager.Init(1);
  ASSERT_EQ(manager.Start(L"http://10.0.0.1/f", 1, true, kLength), HttpMgrError::None);
  int kicks = 0;
  for (uint32_t cid = 0; kicks < 12;) {
    cid = AwaitMessage(HttpMsgConnected).p1;
    EXPECT_TRUE(manager.HttpConnnect(cid));
    EXPECT_EQ(manager.AsyncStartHttp(manager.FindIdleConnect(), 0, kLength), HttpMgrError::None);
    EXPECT_TRUE(manager.RecvHttpHead(cid, AwaitMessage(HttpMsgHeader).p2));
    ASSERT_TRUE(
        WaitUntil([&] { return manager.FindHttp(cid)->connection->GetState() == HttpConnectionState::Closed; }));
    HttpRecord* const idle = manager.PickKickHttp(GetTickCount() + 30001);
    ASSERT_EQ(idle, manager.FindHttp(cid));
    EXPECT_EQ(manager.StopHttp(idle), HttpMgrError::None);
    ++kicks;
    if (manager.OpenConnection(cid) == HttpMgrError::NoUsableSource) break;
  }
  EXPECT_EQ(kicks, 10) << "the tenth gives the only URL up";
}

TEST_F(Manager, DropsTheIdleAndTheFarTooSlow) {
  const std::pair<std::vector<size_t>, std::optional<size_t>> cases[] = {
      {{12000, 10000, 40000, 40000}, 1},
      {{20000, 30000, 30000, 30000}, std::nullopt},
      {{40000, 400000, 400000, 400000}, std::nullopt},
  };
  const LoopbackServer server{Stalling(kWholeFile)};
  for (const auto& [rates, victim] : cases) {
    HttpMgr manager;
    Start(manager, server.Url(), 4, kLength);
    std::vector<uint32_t> cids;
    while (cids.size() < rates.size()) {
      cids.push_back(StartRange(manager, 0));
      AwaitMessage(HttpMsgHeader);
    }
    EXPECT_EQ(manager.GetConnectQuota(), 1u) << "the spare one";

    uint32_t now = GetTickCount();
    for (int second = 0; second < 15; ++second) {
      now += 1000;
      for (size_t i = 0; i < cids.size(); ++i) EXPECT_TRUE(manager.OnNotifyHttpData(cids[i], 0, Bytes(rates[i]), now));
    }
    EXPECT_EQ(manager.PickKickHttp(now), victim ? manager.FindHttp(cids[*victim]) : nullptr);
    EXPECT_EQ(manager.PickKickHttp(now + 30000), nullptr);
    EXPECT_EQ(manager.PickKickHttp(now + 30001), manager.FindHttp(cids[0]));
  }
}

}  // namespace
