#include "common/registry.h"
#include "engine/core/config/policy.h"
#include "engine/core/util/piece_size.h"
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

  // Through the proxy of a ProxySetting; the first connections are opened at once.
  static void StartThroughProxy(HttpMgr& manager, uint32_t limit) {
    manager.Init(1);
    ASSERT_EQ(manager.Start(L"http://10.0.0.1/f", limit, true, kLength), HttpMgrError::None);
  }

  // Opens connections one after another, each of which the server ends before it has been asked anything, until the
  // address is given up or 12 have ended; gives how many ended. After each, `quota` connections may be opened at once.
  static int CountEarlyCloses(HttpMgr& manager, uint32_t quota) {
    int closes = 0;
    for (uint32_t cid = 0; closes < 12;) {
      manager.RefreshHosts();
      const HttpMgrError error = manager.OpenConnection(cid);
      if (error == HttpMgrError::WaitingForName) continue;  // the address is cooling down
      if (error == HttpMgrError::NoUsableSource) break;
      EXPECT_EQ(error, HttpMgrError::None);
      EXPECT_TRUE(manager.HttpConnnect(AwaitMessage(HttpMsgConnected).p1));
      const KnlMsg closed = AwaitMessage(HttpMsgClosed);
      EXPECT_EQ(closed.p1, cid);
      manager.ProcHttpFail(cid, static_cast<HttpCloseReason>(closed.p2));
      ++closes;
      EXPECT_EQ(manager.GetConnectQuota(GetTickCount()), quota) << "after close " << closes;
    }
    return closes;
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
  const ProxySetting setting;
  for (const bool proxied : {false, true}) {
    SCOPED_TRACE(proxied ? "through a proxy" : "direct");
    setting.Use(proxied ? &server : nullptr);
    HttpMgr manager;
    uint32_t cid = 0;
    if (proxied) {
      StartThroughProxy(manager, 5);
      cid = AwaitMessage(HttpMsgConnected).p1;
      manager.HttpConnnect(cid);
      manager.AsyncStartHttp(manager.FindConnect(cid), 0, kLength);
    } else {
      Start(manager, server.Url(), 5, kLength);
      cid = StartRange(manager, 0);
    }
    ASSERT_EQ(AwaitMessage(HttpMsgClosed).p1, cid);
    const uint32_t before = GetTickCount();
    EXPECT_EQ(manager.ProcHttpFail(cid, HttpCloseReason::StatusRefused).http_status, 503);
    const uint32_t after = GetTickCount();
    const uint32_t open = proxied ? 4 : 0;  // the first batch is still connecting
    EXPECT_EQ(manager.GetConnectQuota(after), after - before < 10000 ? 0u : 5u - open);
    EXPECT_EQ(manager.GetConnectQuota(after + 20000), 5u - open);
    EXPECT_EQ(manager.GetConnectQuota(after + 29000), 0u);
  }
}

// An answer that gives nothing and that no other rule covers cools its address down, or counts against its URL through
// a proxy, where there is no address; the tenth gives the source up. The next connection is not held back, as it may
// go to another, sound source.
TEST_F(Manager, GivesUpASourceAfterTenAnswersThatGiveNothing) {
  const std::string length = Format("Content-Length: %d\r\n", kLength);
  const std::string loop = "HTTP/1.1 302 X\r\nLocation: http://10.0.0.1/f\r\nContent-Length: 0\r\n\r\n";
  const struct {
    std::string response;
    bool proxied;
  } cases[] = {
      {Response(204), false},
      {Response(308, "Location: /f\r\n"), false},
      {Response(100), false},
      {"HTTP/1.1 abc X\r\n\r\n", false},
      {"", false},  // a hang-up after the request
      {Response(204), true},
      {Response(308, "Location: /f\r\n"), true},
      {Response(304), true},
      {"HTTP/1.1 abc X\r\n\r\n", true},
      {"garbage in\r\n\r\n", true},
      {"HTTP/1.1 200 X\r\n" + length + "Transfer-Encoding: chunked\r\n\r\n", true},
      {"HTTP/1.1 200 X\r\n" + length + "Content-Encoding: gzip\r\n\r\n", true},
      {Response(200, "", "short"), true},
      {loop, true},
      {Response(302), true},
      {"", true},
  };
  const ProxySetting setting;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.response + (test.proxied ? " through a proxy" : ""));
    const LoopbackServer server{test.response};
    setting.Use(test.proxied ? &server : nullptr);

    HttpMgr manager;
    if (test.proxied) {
      StartThroughProxy(manager, 1);
    } else {
      Start(manager, server.Url(), 1, kLength);
    }
    int answers = 0;
    for (uint32_t cid = 0; answers < 12;) {
      manager.RefreshHosts();
      // Through a proxy the first connection was opened by the start.
      if (!test.proxied || answers > 0) {
        const HttpMgrError error = manager.OpenConnection(cid);
        if (error == HttpMgrError::WaitingForName) continue;  // the address is cooling down
        if (error == HttpMgrError::NoUsableSource) break;
        ASSERT_EQ(error, HttpMgrError::None);
      }
      cid = AwaitMessage(HttpMsgConnected).p1;
      EXPECT_TRUE(manager.HttpConnnect(cid));
      EXPECT_EQ(manager.AsyncStartHttp(manager.FindConnect(cid), 0, kLength), HttpMgrError::None);
      for (bool open = true; open;) {
        const std::optional<KnlMsg> message = TaskQueue::Take(kPatienceMs);
        ASSERT_TRUE(message);
        if (message->type == HttpMsgHeader) open = manager.RecvHttpHead(message->p1, message->p2);
        if (message->type != HttpMsgClosed) continue;
        manager.ProcHttpFail(message->p1, static_cast<HttpCloseReason>(message->p2));
        open = false;
      }
      ++answers;
      EXPECT_EQ(manager.GetConnectQuota(GetTickCount()), 1u) << "after answer " << answers;
    }
    EXPECT_EQ(answers, 10);
  }
}

// Servers close a connection on which no request has come after a time-out of their own. The spare connection waits
// so, and must be opened again at once, however often that happens. A server that closes or resets as soon as it
// accepts comes before our request too, but gives nothing, and is given up as one that hangs up after it.
TEST_F(Manager, GivesUpAServerThatClosesBeforeTheRequestOnlyWhenItDoesSoAtOnce) {
  const struct {
    const char* name;
    DWORD wait_ms;
    bool resets;
    int answers;
  } cases[] = {
      {"closes at once", 0, false, 10},   {"resets at once", 0, true, 10},         {"closes at 0.5 s", 500, false, 10},
      {"resets at 0.5 s", 500, true, 10}, {"closes after 1.5 s", 1500, false, 12},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const LoopbackServer server{[&test](Client& client) {
      Sleep(test.wait_ms);
      if (test.resets) client.ResetOnClose();
    }};
    HttpMgr manager;
    Start(manager, server.Url(), 1, kLength);
    EXPECT_EQ(CountEarlyCloses(manager, 1), test.answers);
  }
}

// A sound server may end a connection that asks nothing sooner than a second. While it brings whole blocks on every
// slot, such closes of the spare never give it up, but no spare follows for a batch's time. Closes of connections that
// had a free slot give it up at the tenth, as they would a server that serves one connection and ends every other at
// once.
TEST_F(Manager, KeepsAServerThatEndsOnlyTheSpareAtOnceWhileItServes) {
  const struct {
    const char* name;
    int serving;
    uint32_t quota;  // after each close
    int closes;
  } cases[] = {{"the spare", 2, 0, 12}, {"a free slot", 1, 1, 10}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    std::atomic<int> accepted = 0;
    const LoopbackServer server{[&](Client& client) {
      if (accepted++ >= test.serving) return;
      if (!client.ReadRequest().empty()) client.Write(kWholeFile + std::string(kSliceSize, 'x'));
      client.WaitForHangUp();
    }};
    HttpMgr manager;
    Start(manager, server.Url(), 2, kLength);
    std::vector<uint32_t> serving(test.serving);
    for (uint32_t& cid : serving) ASSERT_EQ(manager.OpenConnection(cid), HttpMgrError::None);
    // Each is given a range as it connects, and brings a block.
    ASSERT_TRUE(WaitUntil([&] {
      while (const std::optional<KnlMsg> message = TaskQueue::Take(0)) {
        if (message->type == HttpMsgConnected) {
          EXPECT_TRUE(manager.HttpConnnect(message->p1));
          EXPECT_EQ(manager.AsyncStartHttp(manager.FindConnect(message->p1), 0, kLength), HttpMgrError::None);
        } else if (message->type == HttpMsgHeader) {
          EXPECT_TRUE(manager.RecvHttpHead(message->p1, message->p2));
        } else if (message->type == HttpMsgData) {
          EXPECT_TRUE(manager.OnNotifyHttpData(message->p1, message->p2, message->data.View()));
        }
      }
      return std::ranges::all_of(serving, [&](uint32_t cid) {
        const HttpRecord* record = manager.FindHttp(cid);
        return record && record->bytes == kSliceSize;
      });
    }));

    EXPECT_EQ(CountEarlyCloses(manager, test.quota), test.closes);
    EXPECT_EQ(manager.GetConnectQuota(GetTickCount() + 10000), 1u) << "a batch's time later";
  }
}

TEST_F(Manager, BlocksAnAddressAfterTenAnswersShortOfABlock) {
  // An answer that ends before it brings a block, whole or cut, closed or kept alive, is found only by the idle kick,
  // and counts: the piece manager would ask for the same block again and again. A connection that is merely silent
  // is kicked as often, but counts nothing: the network may have stalled, not the server. Nor does an answer that
  // brought whole blocks, or the last block of the file, which is shorter.
  const auto capped = [](uint64_t first, uint64_t count, uint64_t length) {
    return Format("HTTP/1.1 206 X\r\nContent-Range: bytes %I64d-%I64d/%I64d\r\nContent-Length: %I64d\r\n\r\n", first,
                  first + count - 1, length, count) +
           std::string(count, 'x');
  };
  const auto kept_alive = [](std::string answer) {
    return [answer](Client& client) {
      if (!client.ReadRequest().empty()) client.Write(answer);
      client.WaitForHangUp();
    };
  };
  constexpr uint64_t kUneven = kLength + 1000;  // its last block has 1000 bytes
  const LoopbackServer short_answers{AnswerShort};
  const LoopbackServer silent{Stalling(kWholeFile)};
  const LoopbackServer whole_short_closed{capped(0, 1000, kLength)};
  const LoopbackServer whole_short_kept_alive{kept_alive(capped(0, 1000, kLength))};
  const LoopbackServer short_after_a_block{kWholeFile + std::string(kSliceSize + 1, 'x')};
  const LoopbackServer whole_blocks_kept_alive{kept_alive(capped(0, 2 * kSliceSize, kLength))};
  const LoopbackServer last_block_kept_alive{kept_alive(capped(kLength, 1000, kUneven))};
  const struct {
    const char* name;
    const LoopbackServer& server;
    bool ends;
    uint64_t length;
    uint64_t begin;
    int kicks;
  } cases[] = {
      {"answers cut short", short_answers, true, kLength, 0, 10},
      {"silent", silent, false, kLength, 0, 12},
      {"whole answers of 1000 bytes, closed", whole_short_closed, true, kLength, 0, 10},
      {"whole answers of 1000 bytes, kept alive", whole_short_kept_alive, true, kLength, 0, 10},
      {"answers cut after a block", short_after_a_block, true, kLength, 0, 12},
      {"whole answers of two blocks, kept alive", whole_blocks_kept_alive, true, kLength, 0, 12},
      {"the last block of the file, kept alive", last_block_kept_alive, true, kUneven, kLength, 12},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    HttpMgr manager;
    Start(manager, test.server.Url(), 1, test.length);
    int kicks = 0;
    uint32_t cid = 0;
    for (HttpMgrError error; kicks < 12 && (error = manager.OpenConnection(cid)) != HttpMgrError::NoUsableSource;) {
      manager.RefreshHosts();
      if (error == HttpMgrError::WaitingForName) continue;
      ASSERT_EQ(error, HttpMgrError::None);
      EXPECT_TRUE(manager.HttpConnnect(AwaitMessage(HttpMsgConnected).p1));
      EXPECT_EQ(manager.AsyncStartHttp(manager.FindIdleConnect(), test.begin, test.length), HttpMgrError::None);
      EXPECT_TRUE(manager.RecvHttpHead(cid, AwaitMessage(HttpMsgHeader).p2));
      const HttpRecord& record = *manager.FindHttp(cid);
      const HttpConnection& connection = *record.connection;
      if (test.ends) {
        ASSERT_TRUE(WaitUntil(
            [&] { return connection.GetState() == HttpConnectionState::Closed || connection.IsBodyComplete(); }));
      }
      // Everything that arrived by then is taken, as the task would.
      ASSERT_TRUE(WaitUntil([&] {
        while (const std::optional<KnlMsg> message = TaskQueue::Take(0)) {
          if (message->type != HttpMsgData) continue;
          EXPECT_TRUE(manager.OnNotifyHttpData(cid, message->p2, message->data.View()));
        }
        return record.bytes == connection.GetReceivedBytes();
      }));
      HttpRecord* const idle = manager.PickKickHttp(GetTickCount() + 30001);
      ASSERT_EQ(idle, manager.FindHttp(cid));
      ++kicks;
      EXPECT_EQ(manager.StopHttp(idle), HttpMgrError::None);
    }
    EXPECT_EQ(kicks, test.kicks);
  }
}

TEST_F(Manager, GivesAUrlUpAfterTenAnswersThatClosedShortThroughAProxy) {
  const LoopbackServer proxy{AnswerShort};
  const ProxySetting setting;
  setting.Use(&proxy);
  HttpMgr manager;
  StartThroughProxy(manager, 1);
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
