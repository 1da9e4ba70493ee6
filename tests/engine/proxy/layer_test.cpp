#include <atomic>
#include <thread>

#include "common/text.h"
#include "tests/engine/http/loopback.h"
#include "tests/engine/proxy/layered_socket.h"

namespace {

// The name server on 127.0.0.1, which a host of the lab asks about every name that its hosts file lacks. It answers
// `name` with 127.0.0.1 once released, or on its own after a few seconds, and every other name with "no such name".
class HeldNameServer {
 public:
  explicit HeldNameServer(std::string name) : name_(std::move(name)) {
    const sockaddr_in address = HostAddress(INADDR_LOOPBACK, 53);
    const DWORD poll_ms = 20;
    setsockopt(socket_.Get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&poll_ms), sizeof(poll_ms));
    EXPECT_EQ(bind(socket_.Get(), AsSockaddr(&address), sizeof(address)), 0) << WSAGetLastError();
    thread_ = std::thread{&HeldNameServer::Serve, this};
  }
  ~HeldNameServer() {
    stopping_ = true;
    thread_.join();
  }

  bool WaitForQuestion() const {
    return WaitUntil([&] { return asked_.load(); });
  }
  bool HasAnswered() const { return answered_; }
  void Release() { released_ = true; }

 private:
  static constexpr uint32_t kLongestHoldMs = 4000;

  struct Question {
    Bytes query;
    sockaddr_in sender;
  };

  void Serve() {
    std::vector<Question> held;
    uint32_t held_since = 0;
    while (!stopping_) {
      Question question{Bytes(512), {}};
      int length = sizeof(question.sender);
      const int size = recvfrom(socket_.Get(), reinterpret_cast<char*>(question.query.data()), question.query.size(), 0,
                                AsSockaddr(&question.sender), &length);
      if (size > 0) {
        question.query.resize(size);
        if (NameOf(question.query) == name_) {
          if (held.empty()) held_since = GetTickCount();
          held.push_back(std::move(question));
          asked_ = true;
        } else {
          Answer(question, false);
        }
      }
      if (!held.empty() && (released_ || GetTickCount() - held_since > kLongestHoldMs)) {
        answered_ = true;
        for (const Question& waiting : held) Answer(waiting, true);
        held.clear();
      }
    }
  }

  // The question's name in dotted form, and the end of the question section.
  static std::string NameOf(ByteSpan query, size_t* end = nullptr) {
    std::string name;
    size_t at = 12;
    while (at < query.size() && query[at] != 0) {
      name += (name.empty() ? "" : ".") + std::string{AsText(query.subspan(at + 1).first(query[at]))};
      at += 1 + query[at];
    }
    if (end) *end = at + 5;
    return name;
  }

  void Answer(const Question& question, bool known) {
    size_t end = 0;
    NameOf(question.query, &end);
    const bool for_address = known && question.query.at(end - 4) == 0 && question.query.at(end - 3) == 1;
    Bytes reply{question.query.begin(), question.query.begin() + end};
    reply[2] = 0x81;
    reply[3] = known ? 0x80 : 0x83;
    reply[7] = for_address ? 1 : 0;
    reply[6] = reply[8] = reply[9] = reply[10] = reply[11] = 0;
    if (for_address) {
      const Bytes record = FromHex("c00c 0001 0001 00000000 0004 7f000001");
      reply.insert(reply.end(), record.begin(), record.end());
    }
    sendto(socket_.Get(), AsText(reply).data(), reply.size(), 0, AsSockaddr(&question.sender), sizeof(question.sender));
  }

  const std::string name_;
  UniqueSocket socket_{socket(AF_INET, SOCK_DGRAM, 0)};
  std::atomic<bool> stopping_ = false;
  std::atomic<bool> asked_ = false;
  std::atomic<bool> released_ = false;
  std::atomic<bool> answered_ = false;
  std::thread thread_;
};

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

TEST_F(Layer, LooksTheProxysNameUpWhileTheNetworkThreadGoesOn) {
  HeldNameServer names{"proxy.test"};
  const LoopbackServer proxy{[&](Client& client) { client.Write("hello"); }};
  LayeredSocket socket{Http, "proxy.test", proxy.Port()};
  CAsyncNetwork::Instance().Run([&] { socket.ConnectByName("a.test", 80); });
  EXPECT_FALSE(names.HasAnswered()) << "the network thread waited for the name";
  ASSERT_TRUE(names.WaitForQuestion());
  EXPECT_EQ(socket.Events(), "");
  EXPECT_FALSE(names.HasAnswered());

  names.Release();
  EXPECT_TRUE(WaitUntil([&] { return socket.HasEnded(); }));
  EXPECT_EQ(socket.Events(), kSucceeded);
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
