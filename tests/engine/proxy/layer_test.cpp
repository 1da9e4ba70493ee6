#include "common/text.h"
#include "tests/engine/http/loopback.h"
#include "tests/engine/proxy/layered_socket.h"

namespace {

using enum ProxyLayerKind;
using Layer = NetworkTest;

struct Exchange {
  std::string expected;
  std::string reply;
};

const std::string kHello = "68656c6c6f";
const std::string kGreeting = "050100";
const std::string kConnectToAddress = "050100010a0000010050";
const std::string kSucceeded = "connect 0, write, read hello";

TEST_F(Layer, SpeaksEachHandshake) {
  const struct {
    ProxyLayerKind kind;
    std::string user;
    std::string target;  // empty to listen
    std::vector<Exchange> exchanges;
    std::string events;
  } cases[] = {
      {Http, "", "a.test", {{"", kHello}}, kSucceeded},
      {Socks4, "", "10.0.0.1", {{"040100500a00000100", "005a000000000000" + kHello}}, kSucceeded},
      {Socks4, "", "10.0.0.1", {{"040100500a00000100", "005b000000000000"}}, "error 2, connect 10053"},
      {Socks4, "", "a.test", {}, "error 7"},
      {Socks4a, "", "a.test", {{"040100500000000100612e7465737400", "005a000000000000" + kHello}}, kSucceeded},
      {Socks4,
       "",
       "",
       {{"040200000000000000", "005a123400000000005a000000000000" + kHello}},
       "bound 127.0.0.1:4660, accept 0, write, read hello"},
      {Socks5,
       "me",
       "a.test",
       {{"05020200", "0502"},
        {"01026d65027077", "0100"},
        {"0501000306612e746573740050", "050000030261620001" + kHello}},
       kSucceeded},
      {Socks5,
       "",
       "10.0.0.1",
       {{kGreeting, "0500"}, {kConnectToAddress, "05000004" + std::string(36, 'f') + kHello}},
       kSucceeded},
      {Socks5,
       "",
       "",
       {{kGreeting, "0500"}, {"05020001000000000000", "050000010a0000021234050000010a0000030001" + kHello}},
       "bound 10.0.0.2:4660, accept 0, write, read hello"},
      {Socks5, "", "10.0.0.1", {{kGreeting, "0500"}, {kConnectToAddress, "0505000100"}}, "error 2, connect 10053"},
      {Socks5, "", "10.0.0.1", {{kGreeting, "0500"}, {kConnectToAddress, "050000"}}, "error 2, connect 10053"},
      {Socks5, "", "10.0.0.1", {{kGreeting, "05ff"}}, "error 4, connect 10053"},
      {Socks5, "", "10.0.0.1", {{kGreeting, "0502"}}, "error 6, connect 10053"},
      {Socks5, "me", "10.0.0.1", {{"05020200", "0502"}, {"01026d65027077", "0101"}}, "error 5, connect 10053"},
      {Socks5, std::string(256, 'u'), "10.0.0.1", {{"05020200", "0502"}}, "error 5, connect 10053"},
      {Socks5, "", std::string(256, 'h'), {{kGreeting, "0500"}}, "error 2, connect 10053"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(&test - cases);
    const LoopbackServer proxy{[&](Client& client) {
      for (const Exchange& exchange : test.exchanges) {
        EXPECT_EQ(HexLower(AsBytes(client.Read(exchange.expected.size() / 2))), exchange.expected);
        client.Write(AsText(FromHex(exchange.reply)));
      }
    }};
    LayeredSocket socket{test.kind, "127.0.0.1", proxy.Port(), test.user};
    CAsyncNetwork::Instance().Run(
        [&] { test.target.empty() ? socket.Listen(1) : socket.ConnectByName(test.target, 80); });
    EXPECT_TRUE(WaitUntil([&] { return socket.HasEnded(); }));
    EXPECT_EQ(socket.Events(), test.events);
  }
}

TEST_F(Layer, TellsTheConnectionThatTheProxyIsUnreachable) {
  for (const wchar_t* host : {L"127.0.0.1", L"nowhere.test"}) {
    HttpConnection connection;
    connection.SetProxy({ProxyKind::Socks, ProxyAuthType::Basic, host, 9});
    Request(connection, L"http://a.test/");
    EXPECT_EQ(AwaitClose(connection).reason, HttpCloseReason::ProxyConnectFailed);
  }
}

}  // namespace
