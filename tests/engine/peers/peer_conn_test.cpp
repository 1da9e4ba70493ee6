// Connections and their manager on the real network thread, against a peer that the test plays on the loopback address.
// The test stands in for the task thread.
#include "engine/core/config/policy.h"
#include "engine/core/queue/task_queue.h"
#include "engine/core/util/convert.h"
#include "engine/net/async_network.h"
#include "engine/net/bandwidth_limiter.h"
#include "engine/peer/nat/port_listener.h"
#include "engine/peer/tracker/tracker.h"
#include "engine/peer/tracker/tracker_protocol.h"
#include "engine/peer/utp/utp_packet.h"
#include "engine/peer/wire/peer_mgr.h"
#include "engine/peer/wire/peer_transports.h"
#include "engine/peer/wire/stream_scrambler.h"
#include "engine/peer/wire/tcp_peer_socket.h"
#include "tests/engine/net/network_fixture.h"
#include "tests/support/test_support.h"

namespace {

constexpr uint32_t kTaskId = 3;
constexpr uint32_t kWaitMs = 30000;
constexpr Sha1Digest kInfoHash{1, 2, 3};

uint32_t Ip(const char* dotted) { return ParseDottedIp(dotted).value(); }

KnlMsg NextEvent() { return TaskQueue::Take(kWaitMs).value_or(KnlMsg{}); }

struct Peers : testing::Test {
  Peers() {
    WSADATA sockets;
    WSAStartup(MAKEWORD(2, 2), &sockets);
    ActivePolicy.Assign(DefaultPolicy());
    TaskQueue::Open();
    CAsyncNetwork::Instance().Start();
  }
  ~Peers() override {
    CAsyncNetwork::Instance().Stop();
    CAsyncNetwork::Instance().WaitStopped();
    TaskQueue::Close();
  }
};

struct TcpPeer : Peers {
  TcpPeer() {
    sockaddr_in address = HostAddress(INADDR_LOOPBACK, 0);
    int length = sizeof(address);
    bind(listener.Get(), AsSockaddr(&address), length);
    listen(listener.Get(), 1);
    getsockname(listener.Get(), AsSockaddr(&address), &length);
    connection.SetPeer(address.sin_addr.s_addr, address.sin_port, NatType::Open, 63, std::nullopt);
    connection.SetTask(kTaskId, 9, kInfoHash);
    connection.SetTransport(transport);
  }

  // Until the connection's handshake has arrived.
  void Connect() {
    ASSERT_TRUE(connection.Connect());
    remote.Reset(accept(listener.Get(), nullptr, nullptr));
    ASSERT_EQ(Hear(kPeerHandshakeSize).size(), kPeerHandshakeSize);
  }

  // Fewer bytes when the stream ends first.
  Bytes Hear(size_t count) const {
    Bytes bytes;
    for (char byte; bytes.size() < count && recv(remote.Get(), &byte, 1, 0) == 1;) bytes.push_back(byte);
    return bytes;
  }

  void Say(std::vector<Bytes> messages) {
    ByteWriter stream;
    for (Bytes& message : messages) {
      StreamScrambler::Scramble(message);
      stream.Append(message);
    }
    EXPECT_EQ(send(remote.Get(), AsText(stream.View()).data(), stream.Size(), 0), static_cast<int>(stream.Size()));
  }

  static void ExpectClose(TcpCloseReason reason) {
    const KnlMsg event = NextEvent();
    EXPECT_EQ(event.type, EVT_PEER_DISCONNECT);
    EXPECT_EQ(event.p2, static_cast<uint32_t>(reason));
  }

  UniqueSocket listener{socket(AF_INET, SOCK_STREAM, 0)};
  UniqueSocket remote;
  CPeerConn connection;
  std::shared_ptr<TcpPeerSocket> transport = std::make_shared<TcpPeerSocket>(&connection);
};

TEST_F(TcpPeer, ReportsARefusedConnect) {
  listener.Reset();
  ASSERT_TRUE(connection.Connect());
  ExpectClose(TcpCloseReason::ConnectFailed);
  EXPECT_EQ(connection.GetDurations().handshake, -1);
}

TEST_F(TcpPeer, RefusesAnAnswerForAnotherFile) {
  Connect();
  Say({BuildPeerHandshake({.info_hash = {9}})});
  ExpectClose(TcpCloseReason::BadStream);
}

TEST_F(TcpPeer, GivesUpOnAPeerThatSendsNoHandshake) {
  Connect();
  CAsyncNetwork::Instance().Run([&] { transport->OnTick(GetTickCount() + PeerSocket::kHandshakeTimeoutMs); });
  ExpectClose(TcpCloseReason::ReceiveFailed);
}

TEST_F(TcpPeer, RaisesEveryMessageBeforeACloseNoticeThatOvertookThem) {
  Connect();
  const Bytes torrent = RandomBytes(100000);
  Say({BuildPeerHandshake({kInfoHash}), BuildPeerMessage(PEER_MSG_REQUEST, Bytes(11)), FromHex("00000000"),
       BuildPeerMessage(PeerMsgId{200}, Bytes(3)), BuildPeerMessage(PEER_MSG_META_RSP, torrent)});
  constexpr uint32_t kHaves = 1000;
  std::vector<Bytes> haves;
  for (uint32_t i = 0; i < kHaves; ++i) haves.push_back(BuildPeerHave(i));
  Say(haves);
  remote.Reset();

  constexpr size_t kAllBytes = kPeerHandshakeSize + 16 + 4 + 8 + 100005 + kHaves * 9;
  const auto all_bytes_have_come = [&] {
    u_long waiting = 0;
    CAsyncNetwork::Instance().Run([&] {
      transport->IOCtl(FIONREAD, &waiting);
      waiting += transport->GetBytesReceived();
    });
    return waiting == kAllBytes;
  };
  ASSERT_TRUE(WaitUntil(all_bytes_have_come));
  CAsyncNetwork::Instance().Run([&] { transport->OnClose(0); });
  EXPECT_LT(TaskQueue::GetCount(), 100) << "one peer must not fill the task thread's queue";

  EXPECT_EQ(NextEvent().type, EVT_PEER_HANDSHAKE);
  EXPECT_TRUE(ToBytes(NextEvent().data.View()) == torrent);
  for (uint32_t i = 0; i < kHaves; ++i) ASSERT_EQ(NextEvent().p2, i);
  ExpectClose(TcpCloseReason::ReceiveFailed);
}

// Windows refuses a thread's 10001st queued message; Wine does not, so the posts are counted.
TEST_F(TcpPeer, SendsABurstOfMessagesWithOnePost) {
  Connect();
  constexpr uint32_t kHaves = 200;
  int posts = 0;
  CAsyncNetwork::Instance().Run([&] {
    for (uint32_t i = 0; i < kHaves; ++i) connection.SendHave(i);
    for (MSG post; PeekMessageW(&post, nullptr, WM_NET_SEND, WM_NET_SEND, PM_REMOVE); ++posts) DispatchMessageW(&post);
  });
  EXPECT_EQ(posts, 1);
  for (uint32_t i = 0; i < kHaves; ++i) {
    Bytes have = Hear(BuildPeerHave(i).size());
    StreamScrambler::Unscramble(have);
    ASSERT_EQ(have, BuildPeerHave(i));
  }
}

TEST_F(Peers, ChoosesTheTransportByNatTypeVersionAndPolicy) {
  const struct {
    NatType nat_type;
    int32_t version;
    bool utp_to_open;
    bool utp_to_others;
    TransportKind kind;
  } cases[] = {
      {NatType::Open, 60, false, true, TransportKind::Tcp},
      {NatType::Open, 60, true, false, TransportKind::Utp},
      {NatType::Open, 59, true, true, TransportKind::Tcp},
      {NatType::PortRestricted, 60, false, true, TransportKind::Utp},
      {NatType::PortRestricted, 59, false, true, TransportKind::None},
      {NatType::PortRestricted, 60, true, false, TransportKind::None},
  };
  for (const auto& test : cases) {
    ActivePolicy.Set(Policy::UTPENABLE_NAT0, test.utp_to_open);
    ActivePolicy.Set(Policy::UTPENABLE_DOWN, test.utp_to_others);
    CPeerConn connection;
    connection.SetPeer(Ip("127.0.0.1"), htons(9), test.nat_type, test.version, std::nullopt);
    EXPECT_EQ(connection.Connect(), test.kind != TransportKind::None) << &test - cases;
    EXPECT_EQ(connection.GetTransportKind(), test.kind) << &test - cases;
  }
}

// An outgoing uTP connection through the engine's UDP port, to a peer that the test plays on a loopback socket. The
// engine takes no uTP connections of its own.
struct UtpPeer : Peers {
  UtpPeer() {
    ActivePolicy.Set(Policy::UTPENABLE_NAT0, 1);
    ActivePolicy.Set(Policy::UTPENABLE_UP, 0);
    CTracker::Instance().Init();
    StartPeerTransports();
    CAsyncNetwork::Instance().Run([] { CTracker::Instance().Start(); });
    const sockaddr_in address = remote.Address();
    connection.SetPeer(address.sin_addr.s_addr, address.sin_port, NatType::Open, 63, std::nullopt);
    connection.SetTask(kTaskId, 9, kInfoHash);
  }
  ~UtpPeer() override {
    connection.CloseTransport();
    StopPeerTransports();
    CTracker::Instance().Uninit();
  }

  // The next datagram from the engine, with its bytes.
  std::pair<UtpHeader, Bytes> Hear(PlainSocket& peer) {
    Bytes datagram = peer.Receive();
    const std::optional<UtpPacket> packet = ParseUtpPacket(datagram);
    return {packet ? packet->header : UtpHeader{.type = UtpPacketType{0xFF}}, std::move(datagram)};
  }

  void Say(PlainSocket& peer, const UtpHeader& header, ByteSpan extension = {}) {
    peer.SendTo(BuildUtpPacket(header, extension, {}), HostAddress(INADDR_LOOPBACK, EngineListenPort));
  }

  PlainSocket remote{SOCK_DGRAM};
  CPeerConn connection;
};

TEST_F(UtpPeer, TakesTheAnswersToItsOwnConnectAndRefusesOnlyNewConnections) {
  ASSERT_TRUE(connection.Connect());
  const UtpHeader syn = Hear(remote).first;
  ASSERT_EQ(syn.type, UtpPacketType::Syn);
  Say(remote,
      {.type = UtpPacketType::State,
       .first_extension = UtpExtension::Features,
       .connection_id = syn.connection_id,
       .window = 100000,
       .seq_nr = 50,
       .ack_nr = syn.seq_nr},
      UtpFeatures{});
  const auto [answer, handshake] = Hear(remote);
  EXPECT_EQ(answer.type, UtpPacketType::Data) << "the connect's answer was refused";
  EXPECT_EQ(handshake.size(), kUtpHeaderSize + kPeerHandshakeSize);

  PlainSocket stranger{SOCK_DGRAM};
  for (const UtpPacketType type : {UtpPacketType::Syn, UtpPacketType::Data}) {
    Say(stranger, {.type = type, .connection_id = 77, .seq_nr = 5});
    const UtpHeader refusal = Hear(stranger).first;
    EXPECT_EQ(std::tuple(refusal.type, refusal.connection_id, refusal.ack_nr),
              std::tuple(UtpPacketType::Rst, uint16_t{77}, uint16_t{5}))
        << static_cast<int>(type);
  }
}

// Its peers are behind NATs, so without a tracker their connections stay open and wait.
struct PeerList : Peers {
  PeerList() { manager.Init(HashToHex(kInfoHash), 100000, kTaskId, 50); }

  // Lists the ports from 1 to `count`.
  bool Offer(uint16_t count, uint8_t list_flag = 0, uint32_t ip = 0x0A000001) {
    ByteWriter reply;
    reply.Zeros(kTrackerHeaderSize).Append(kInfoHash).Zeros(3).U8(list_flag).U32Be(70).U32Be(7).Zeros(4);
    for (uint16_t port = 1; port <= count; ++port) reply.Append("0123456789\r>").U32Be(ip).U16Be(port).U8(3).U8(63);
    return manager.OnPeerList(reply.View(), 0, 0, 0);
  }

  uint32_t CidOf(uint16_t port) { return manager.FindPeer(Ip("10.0.0.1"), htons(port))->cid; }

  bool AsksTrackerAfter(uint32_t seconds) {
    PeerMgrStats before{}, after{};
    manager.GetStatRecord(before);
    manager.OnTick(before.last_tracker_request_tick + seconds * 1000);
    manager.GetStatRecord(after);
    return after.tracker_requests > before.tracker_requests;
  }

  CPeerMgr manager;
};

TEST_F(PeerList, AsksAgainWhenFewConnectionsAreLeft) {
  manager.Start();
  EXPECT_FALSE(Offer(0));
  EXPECT_TRUE(Offer(10));
  EXPECT_FALSE(AsksTrackerAfter(361));
  manager.OnDisconnect(CidOf(1), 0);
  EXPECT_FALSE(AsksTrackerAfter(360));
  EXPECT_TRUE(AsksTrackerAfter(361));

  Offer(60);
  EXPECT_EQ(manager.GetStats().connections, 49u) << "at most 50 entries count, and the closed one is not tried again";
  manager.Stop();
  EXPECT_FALSE(AsksTrackerAfter(60));
  EXPECT_TRUE(AsksTrackerAfter(61));
}

TEST_F(PeerList, LetsANotifyReplaceOnlyAPeerThatIsNotConnected) {
  Offer(1);
  const uint32_t first = CidOf(1);
  Offer(1, kNotifyListFlag);
  const uint32_t second = CidOf(1);
  EXPECT_NE(second, first);
  EXPECT_EQ(manager.FindConnection(first), nullptr);

  manager.OnHandshake(second);
  manager.OnBitfield(second, FromHex("e0ffff"));
  Offer(1, kNotifyListFlag);
  EXPECT_EQ(CidOf(1), second);
  EXPECT_EQ(manager.GetSeedList(),
            "<10.0.0.1:1-ID(NuvP00000123456789?\?)-NAT(3)-VER(63)-STAT(1)-FULL(42%)-DNVOL(0)-UPVOL(0),>");
}

TEST_F(PeerList, ForgetsTheOldestClosedPeersBeyondAThousand) {
  Offer(1);
  ActivePolicy.Set(Policy::UTPENABLE_DOWN, 0);
  for (uint32_t host = 2; host <= 21; ++host) Offer(50, 0, 0x0A000000 + host);
  PeerExportRequest request{};
  manager.ExportPeers(request);
  EXPECT_EQ(request.peer_count, 1000u);
  EXPECT_NE(manager.FindPeer(Ip("10.0.0.1"), htons(1)), nullptr) << "it is still connecting";
  EXPECT_EQ(manager.FindPeer(Ip("10.0.0.2"), htons(1)), nullptr);
}

TEST_F(PeerList, TellsTheTrackLogOfEachAnswerAndConnection) {
  CTrackLog::Instance().AddRecord(kTaskId);
  Offer(1);
  const uint32_t cid = CidOf(1);
  manager.OnDisconnect(cid, 60001);
  const std::string log = CTrackLog::Instance().GetText(kTaskId);
  CTrackLog::Instance().RemoveRecord(kTaskId);

  for (const std::string& event : {
           std::string{" GETPEER:RES(0)-CNT(0)-ALLPEER(70)-ALLSEED(7)-IP(0.0.0.0)-PORT(0)-COST(0)>"},
           Format(" CIDCONN:ID(%u)-TYPE(p2p)-IP(10.0.0.1)-PORT(1)-NAT(3)-type(2)>", cid),
           Format(" CIDCLOSE:ID(%u)-TYPE(p2p)-REASON(P2PCONN)-ERRCODE(60001)-Vol(0)-Rate(0)-ConnMs(-1)-BitMs(-1)-"
                  "Protocol(3)-SendByte(0)-RecvByte(0)-",
                  cid),
       }) {
    EXPECT_NE(log.find(event), log.npos) << event << " is not in " << log;
  }
}

TEST_F(PeerList, ParksOnlyPublicRequestsWhileTheUploadBudgetIsSpent) {
  Offer(1);
  Offer(1, 0, 0xC6336401);
  const uint32_t public_cid = manager.FindPeer(Ip("198.51.100.1"), htons(1))->cid;
  CAsyncNetwork::Instance().Run([&] {
    // On this thread no tick can start the next second.
    CBandwidthLimiter::Instance().SetOverFlag(CBandwidthLimiter::OverFlag::SetUpload);
    EXPECT_TRUE(manager.OnRequest(CidOf(1), 1, 2, 3));
    EXPECT_FALSE(manager.OnRequest(public_cid, 4, 5, 6));
  });
  const KnlMsg event = NextEvent();
  EXPECT_EQ(event.type, EVT_PEER_REQUEST);
  EXPECT_EQ((std::array{event.p1, event.p2, event.p3, event.size}), (std::array<uint64_t, 4>{public_cid, 4, 5, 6}));
}

TEST(PeerAddress, IsClassedByItsFirstOctets) {
  for (const char* ip : {"0.1.2.3", "255.1.2.3", "169.254.0.1"}) EXPECT_EQ(GetIpClass(Ip(ip)), IpClass::Invalid) << ip;
  for (const char* ip : {"10.0.0.1", "172.31.0.1", "192.168.1.5"})
    EXPECT_EQ(GetIpClass(Ip(ip)), IpClass::Private) << ip;
  for (const char* ip : {"172.32.0.1", "198.51.100.1"}) EXPECT_EQ(GetIpClass(Ip(ip)), IpClass::Public) << ip;
}

}  // namespace
