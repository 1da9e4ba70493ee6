// The tracker client over real sockets, with a clock that the tests move. One socket plays the tracker at every
// loopback address; what is sent to the host's public address comes from a stranger.
#include "engine/peer/tracker/tracker.h"

#include <list>

#include "deployment.h"
#include "engine/core/config/engine_config.h"
#include "engine/core/queue/task_queue.h"
#include "engine/core/util/ip_address.h"
#include "engine/peer/nat/port_listener.h"
#include "tests/engine/net/network_fixture.h"

namespace {

using Commands = std::vector<int>;

constexpr uint32_t kSecond = 1000;
constexpr int kKeepAliveOnTheWire = 0x3003;
constexpr Sha1Digest kHash{1, 2, 3};

uint32_t FallbackIp() { return ntohl(inet_addr(deployment::kTrackerFallbackIp)); }
int CommandOf(ByteSpan datagram) { return ByteReader{datagram}.Skip(2).U16Be(); }

Bytes Message(TrackerCmd command, ByteSpan body, uint32_t sequence = 0xFFFFFFFF) {
  return ByteWriter{}.U16Be(8 + body.size()).U16Be(command).U32Le(sequence).Append(body).Take();
}

Bytes ReplyTo(const Bytes& request, ByteSpan body) {
  const TrackerHeader header = ParseTrackerHeader(request).value();
  return Message(header.command, body, header.sequence);
}

Bytes LoginBody(uint8_t result, uint32_t ip = 0) { return ByteWriter{}.U32Be(ip).U16Be(80).U8(result).Take(); }

class Tracker : public NetworkFixture, private UtpReceiver {
 protected:
  Tracker() {
    EngineSettings.dns_proxy_ip = inet_addr("127.0.0.3");
    EngineNatType = NatType::PortRestricted;
    TaskQueue::Open();
    tracker.SetUtpReceiver(this);
    tracker.Init();
  }
  ~Tracker() override {
    tracker.Uninit();
    TaskQueue::Close();
  }

  // No name resolves on this host, so the first login goes to the fall-back address.
  void Start(std::vector<uint32_t> tracker_ips = {INADDR_LOOPBACK}) {
    network.Run([&] { tracker.Start(); });
    last = server.Receive();
    ASSERT_EQ(CommandOf(last), TRACKER_CMD_LOGIN);
    ASSERT_TRUE(Eventually([&] {
      NetInfo info{};
      tracker.GetNetInfo(info);
      return info.tracker_ip == FallbackIp() && info.agent_ip == FallbackIp();
    }));
    for (uint32_t& ip : tracker_ips) ip = htonl(ip);
    tracker.OnDnsResult(CTracker::Server::Tracker, tracker_ips);
    ASSERT_EQ(server.Receive(), last);
  }

  void LogIn() {
    Start();
    Tell(ReplyTo(last, LoginBody(0)));
    ASSERT_TRUE(tracker.IsLoggedIn());
    ASSERT_EQ(TaskQueue::Take(0).value().type, EVT_TRACKER_LOGIN);
  }

  // Returns when the client has dealt with the datagram.
  void Tell(ByteSpan datagram, uint32_t ip = INADDR_LOOPBACK) {
    const sockaddr_in engine = HostAddress(ip, EngineListenPort);
    const int markers = utp_datagrams;
    server.SendTo(datagram, engine);
    server.SendTo(Bytes(5), engine);
    ASSERT_TRUE(Eventually([&] { return utp_datagrams > markers; }));
  }

  // Moves the clock and gives the commands that the tracker got; the last datagram is kept in `last`.
  Commands After(uint32_t milliseconds) {
    AwaitTicks();
    network.Run([&] { now += milliseconds; });
    AwaitTicks(2);
    Commands commands;
    while (server.Readable()) commands.push_back(CommandOf(last = server.Receive()));
    return commands;
  }

  // With the login unanswered, up to the moment when the agent is called.
  PlainSocket OpenTunnel(PlainSocket& agent) {
    After(128 * kSecond);
    EXPECT_TRUE(tracker.GetPeers(7, kHash));
    PlainSocket tunnel = agent.Accept();
    last = tunnel.Receive();
    EXPECT_EQ(CommandOf(last), TRACKER_CMD_GETPEER);
    return tunnel;
  }

  void OnUtpDatagram(ByteSpan, const sockaddr_in&) override { ++utp_datagrams; }
  void OnPassiveConnectAck(uint32_t sequence, uint8_t) override { acknowledged = sequence; }

  // The tick count wraps in the course of every test.
  std::atomic<uint32_t> now = UINT32_MAX - 10 * kSecond;
  CTracker tracker{[this] { return now.load(); }};
  PlainSocket server{SOCK_DGRAM, INADDR_ANY, 80};
  Bytes last;
  std::atomic<int> utp_datagrams = 0;
  std::atomic<uint32_t> acknowledged = 0;
};

}  // namespace

TEST_F(Tracker, RequestsWaitForTheLoginAndTheirAnswersReachTheTask) {
  EXPECT_FALSE(tracker.GetPeers(7, kHash));
  Start();
  const Bytes login = last;
  ASSERT_TRUE(tracker.GetPeers(7, kHash));
  EXPECT_EQ(After(0), Commands{});
  Tell(ReplyTo(login, LoginBody(1)));
  ASSERT_EQ(After(30), Commands{TRACKER_CMD_GETPEER});
  EXPECT_EQ(TaskQueue::Take(0).value().type, EVT_TRACKER_LOGIN);

  const Bytes list = ReplyTo(last, Bytes(36 + 20));
  Tell(list);
  const KnlMsg peers = TaskQueue::Take(0).value();
  EXPECT_EQ(std::tuple(peers.type, peers.task_id, peers.p1, peers.p2, peers.p3),
            std::tuple(EVT_TRACKER_PEERS, 7u, htonl(INADDR_LOOPBACK), 80u, 30u));
  EXPECT_EQ(ToBytes(peers.data.View()), list);
  EXPECT_EQ(After(10 * kSecond), Commands{});

  Tell(list);
  EXPECT_EQ(TaskQueue::Take(0).value().task_id, UINT32_MAX);
  Tell(ReplyTo(login, LoginBody(0)));
  EXPECT_FALSE(TaskQueue::Take(0));

  Tell(Message(TRACKER_CMD_NOTIFY, ByteWriter{}.Append(kHash).Zeros(27).View()));
  const KnlMsg notify = TaskQueue::Take(0).value();
  EXPECT_EQ(std::tuple(notify.type, notify.data.Size()), std::tuple(EVT_TRACKER_NOTIFY, 64u));
  EXPECT_EQ(ToBytes(notify.data2.View()), ToBytes(kHash));
  Tell(Message(TRACKER_CMD_PASSIVE_CONNECT, Bytes(21), 0x01020304));
  EXPECT_EQ(acknowledged, 0x01020304u);

  tracker.Uninit();
  EXPECT_EQ(CommandOf(server.Receive()), TRACKER_CMD_LOGOUT);
}

TEST_F(Tracker, StrangersAndShortDatagramsChangeNothing) {
  LogIn();
  tracker.GetPeers(7, kHash);
  ASSERT_EQ(After(0), Commands{TRACKER_CMD_GETPEER});
  const uint32_t stranger = ntohl(EngineLanIp);
  Tell({}, stranger);
  Tell(ReplyTo(last, Bytes(56)), stranger);
  Tell(Message(TRACKER_CMD_NOTIFY, Bytes(47)), stranger);
  Tell(Message(TRACKER_CMD_LOGIN, LoginBody(3, stranger)), stranger);
  Tell(Message(TRACKER_CMD_LOGIN_STATE, Bytes{2}), stranger);
  Tell(ReplyTo(last, Bytes(35)));
  Tell(Message(TRACKER_CMD_NOTIFY, Bytes(46)));

  EXPECT_FALSE(TaskQueue::Take(0));
  EXPECT_TRUE(tracker.IsLoggedIn());
  EXPECT_EQ(After(2 * kSecond), Commands{TRACKER_CMD_GETPEER});
  EXPECT_EQ(tracker.GetServerIp(), INADDR_LOOPBACK);

  Tell(Message(TRACKER_CMD_LOGIN_STATE, Bytes{2}));
  EXPECT_FALSE(tracker.IsLoggedIn());
  EXPECT_EQ(After(0), Commands{TRACKER_CMD_LOGIN});
}

TEST_F(Tracker, AnUnansweredRequestBacksOffAndIsGivenUpAfterTwentySends) {
  LogIn();
  EngineNatType = NatType::Open;
  tracker.Share(7, kHash);
  ASSERT_EQ(After(0), Commands{TRACKER_CMD_SHARE});
  for (const uint32_t wait : {2, 4, 8, 16, 32, 64}) {
    EXPECT_EQ(After(wait * kSecond - 1), Commands{}) << wait;
    EXPECT_EQ(After(1), Commands{TRACKER_CMD_SHARE}) << wait;
  }
  int sends = 7;
  for (int round = 0; round < 16; ++round) {
    const Commands commands = After(64 * kSecond);
    sends += std::ranges::count(commands, TRACKER_CMD_SHARE);
    if (!commands.empty() && commands.back() == TRACKER_CMD_REPORT) Tell(ReplyTo(last, {}));
  }
  EXPECT_EQ(sends, 20);
}

TEST_F(Tracker, KeepsAliveBehindANatAndReports) {
  LogIn();
  EXPECT_EQ(After(40 * kSecond - 1), Commands{});
  EXPECT_EQ(After(1), Commands{kKeepAliveOnTheWire});
  EXPECT_EQ(After(40 * kSecond), Commands{kKeepAliveOnTheWire});
  EngineNatType = NatType::Open;
  EXPECT_EQ(After(48 * kSecond - 1), Commands{});
  EXPECT_EQ(After(1), Commands{TRACKER_CMD_REPORT});
}

TEST_F(Tracker, SilenceWalksTheTrackersAddresses) {
  const std::vector<uint32_t> ips{INADDR_LOOPBACK, INADDR_LOOPBACK + 8, INADDR_LOOPBACK + 4};
  Start(ips);
  for (const size_t next : {1, 2, 0}) {
    Tell(ReplyTo(last, LoginBody(0)));
    After(256 * kSecond);
    EXPECT_TRUE(tracker.IsLoggedIn());
    ASSERT_EQ(After(1), Commands{TRACKER_CMD_LOGIN});
    EXPECT_EQ(tracker.GetServerIp(), ips[next]);
    EXPECT_FALSE(tracker.IsLoggedIn());
  }
}

TEST_F(Tracker, ARefusedLoginIsRepeatedOnlyAfterTheSilenceAndParkedRequestsExpire) {
  Start();
  tracker.Share(7, kHash);
  Tell(ReplyTo(last, LoginBody(4)));
  EXPECT_EQ(std::ranges::count(After(127 * kSecond), TRACKER_CMD_LOGIN), 0);
  tracker.DelShare(7, kHash);
  ASSERT_EQ(After(773 * kSecond), Commands{TRACKER_CMD_LOGIN});
  Tell(ReplyTo(last, LoginBody(0)));
  EXPECT_EQ(After(0), Commands{TRACKER_CMD_DEL_SHARE});
}

TEST_F(Tracker, TheTunnelCarriesOneGetPeerAnIntervalAndClosesAfterItsList) {
  PlainSocket agent{SOCK_STREAM, FallbackIp(), 80};
  Start();
  PlainSocket tunnel = OpenTunnel(agent);
  const Bytes list = ReplyTo(last, Bytes(56));
  tunnel.Send(ByteWriter{}.Append(Message(TRACKER_CMD_IGNORED, {})).Append(ByteSpan{list}.first(9)).View());
  AwaitTicks(2);
  tunnel.Send(ByteSpan{list}.subspan(9));
  const KnlMsg peers = TaskQueue::Take(30000).value();
  EXPECT_EQ(std::tuple(peers.task_id, ToBytes(peers.data.View())), std::tuple(7u, list));
  EXPECT_TRUE(tunnel.Readable(30) && tunnel.Receive().empty());

  tracker.GetPeers(7, kHash);
  EXPECT_EQ(After(0), Commands{});
  EXPECT_FALSE(agent.Readable());

  // An agent that hangs up right after its answer is heard all the same.
  tunnel = OpenTunnel(agent);
  tunnel.Send(ReplyTo(last, Bytes(5000)));
  tunnel.Close();
  EXPECT_EQ(TaskQueue::Take(30000).value().size, 5008u);
}

// The agent's interval counts from the LOGIN, across the reports that are due every 128 s and the tracker changes.
class AgentInterval : public Tracker, public testing::WithParamInterface<uint32_t> {
 protected:
  AgentInterval() { EngineSettings.tracker_agent_time_ms = GetParam() * kSecond; }
  ~AgentInterval() override { EngineSettings.tracker_agent_time_ms = 128 * kSecond; }
};

TEST_P(AgentInterval, CallsTheAgentOnceTheLoginHasGoneUnansweredThatLong) {
  PlainSocket agent{SOCK_STREAM, FallbackIp(), 80};
  Start();
  ASSERT_TRUE(tracker.GetPeers(7, kHash));
  After(GetParam() * kSecond - 1);
  EXPECT_FALSE(agent.Readable());
  After(1);
  PlainSocket tunnel = agent.Accept();
  EXPECT_EQ(CommandOf(tunnel.Receive()), TRACKER_CMD_GETPEER);
}

INSTANTIATE_TEST_SUITE_P(Seconds, AgentInterval, testing::Values(129, 150, 300));

TEST_F(Tracker, ATunnelThatCannotBeFollowedIsClosedAndUdpIsUsedAgain) {
  PlainSocket agent{SOCK_STREAM, FallbackIp(), 80};
  Start();
  PlainSocket tunnel = OpenTunnel(agent);
  tunnel.Send(FromHex("0000"));
  EXPECT_TRUE(tunnel.Readable(30) && tunnel.Receive().empty());
  EXPECT_EQ(After(64 * kSecond), Commands{TRACKER_CMD_LOGIN});
}

TEST_F(Tracker, TheListenerPicksItsPortAndHandsConnectionsOver) {
  struct Handler : TcpAcceptHandler {
    struct Peer : AsyncSocket {
      void OnReceive(int) override { readable = true; }
      bool readable = false;
    };
    std::unique_ptr<AsyncSocket> NewTcpSocket() override { return std::make_unique<Peer>(); }
    void OnTcpAccepted(std::unique_ptr<AsyncSocket> socket, const sockaddr_in& peer) override {
      accepted = std::move(socket);
      port = HostPort(peer);
    }
    std::unique_ptr<AsyncSocket> accepted;
    uint16_t port = 0;
  } handler;
  CPortListener& listener = CPortListener::Instance();
  const auto listen_as = [&](NatType type) {
    EngineNatType = type;
    network.Run([&] {
      listener.Stop();
      EXPECT_TRUE(listener.TcpListening());
    });
    return EngineListenPort.load();
  };

  EngineLanIp = inet_addr("192.168.1.23");
  EXPECT_EQ(listen_as(NatType::Open), 8090);
  EXPECT_EQ(listen_as(NatType::Cone), 10023);
  const PlainSocket squatter{SOCK_STREAM, INADDR_ANY, 8090};
  EXPECT_GE(listen_as(NatType::Open), 16384);

  const sockaddr_in address = HostAddress(INADDR_LOOPBACK, EngineListenPort);
  PlainSocket unwanted = PlainSocket::ConnectedTo(address);
  EXPECT_TRUE(unwanted.Readable(30) && unwanted.Receive().empty());
  listener.SetPeerHandler(&handler);
  PlainSocket caller = PlainSocket::ConnectedTo(address);
  caller.Send(AsBytes("hello"));
  EXPECT_TRUE(Eventually([&] { return handler.accepted && static_cast<Handler::Peer&>(*handler.accepted).readable; }));
  EXPECT_EQ(handler.port, HostPort(caller.Address()));
  listener.SetPeerHandler(nullptr);
}

TEST_F(Tracker, WithoutAUdpPortTheListenerStillStopsAndConnectionsAreStillReleased) {
  EngineLanIp = inet_addr("192.168.1.40");
  std::list<PlainSocket> squatters;
  for (uint16_t port = 10040; port < 10045; ++port) squatters.emplace_back(SOCK_DGRAM, INADDR_ANY, port);
  network.Run([&] { tracker.Start(); });
  ASSERT_EQ(EngineListenPort, 10040);
  EXPECT_FALSE(tracker.Share(7, kHash));
  bool released = false;
  tracker.PostReleaseConnection([&] { released = network.IsNetworkThread(); });
  EXPECT_TRUE(Eventually([&] { return released; }));

  tracker.Uninit();
  const PlainSocket port_is_free{SOCK_STREAM, INADDR_ANY, 10040};
}
