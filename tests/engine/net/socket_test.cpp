#include <array>
#include <list>
#include <optional>

#include "engine/net/socket_layer.h"
#include "tests/engine/net/network_fixture.h"

namespace {

// A connection that does what the engine's connections do, and keeps what happened.
class Client : public AsyncSocket, public PendingConnection {
 public:
  ~Client() override { CAsyncNetwork::Instance().CloseSocket(this); }

  void OnPostedConnect(const sockaddr_in& address) override {
    server_ = address;
    CAsyncNetwork::Instance().AddPendingConnection(this);
    if (CAsyncNetwork::Instance().IsConnectLimitReached()) return SetConnectState(ConnectState::Waiting);
    StartConnect();
  }
  void StartConnect() override {
    SetConnectState(ConnectState::Connecting);
    Connect(server_);
  }
  void OnConnect(int error) override {
    connect_error = error;
    if (keeps_slot) return;
    SetConnectState(ConnectState::Connected);
    CAsyncNetwork::Instance().RemovePendingConnection(this);
  }
  void OnPostedSend(Bytes data, int) override {
    unsent_.insert(unsent_.end(), data.begin(), data.end());
    OnSend(0);
  }
  void OnSend(int) override {
    for (int sent; !unsent_.empty() && (sent = Send(unsent_)) > 0;)
      unsent_.erase(unsent_.begin(), unsent_.begin() + sent);
  }
  void OnReceive(int) override {
    std::array<uint8_t, 16384> buffer;
    for (int size; (size = Receive(buffer)) > 0;)
      received.insert(received.end(), buffer.begin(), buffer.begin() + size);
  }
  void OnClose(int error) override {
    OnReceive(0);
    if (!close_error) close_error = error;
  }
  void OnHostResolved(int, std::span<const uint32_t> addresses) override {
    resolved.emplace(addresses.begin(), addresses.end());
  }
  int OnLayerCallback(SocketLayer*, LayerNotice kind, int value, int64_t) override {
    if (kind == LayerNotice::StateChanged) layer_states.push_back(LayerState{value});
    return 1;
  }

  bool keeps_slot = false;
  std::optional<int> connect_error;
  std::optional<int> close_error;
  std::optional<std::vector<uint32_t>> resolved;
  Bytes received;
  std::vector<LayerState> layer_states;

 private:
  sockaddr_in server_{};
  Bytes unsent_;
};

Bytes Masked(ByteSpan data, uint8_t mask) {
  Bytes result = ToBytes(data);
  for (uint8_t& byte : result) byte ^= mask;
  return result;
}

class MaskLayer : public SocketLayer {
 public:
  explicit MaskLayer(uint8_t mask) : mask_(mask) {}
  using SocketLayer::RaiseEvent;

  int Send(ByteSpan data, int flags) override { return SendNext(Masked(data, mask_), flags); }
  int Receive(std::span<uint8_t> buffer, int flags) override {
    const int size = ReceiveNext(buffer, flags);
    for (int i = 0; i < size; ++i) buffer[i] ^= mask_;
    return size;
  }

 private:
  uint8_t mask_;
};

class Sockets : public NetworkFixture {
 protected:
  PlainSocket Connect(Client& client) {
    EXPECT_TRUE(network.CreateSocket(&client, 0, SOCK_STREAM));
    EXPECT_TRUE(network.PostConnect(&client, server.Address()));
    EXPECT_TRUE(Eventually([&] { return client.connect_error == 0; }));
    return server.Accept();
  }

  PlainSocket server{SOCK_STREAM};
};

}  // namespace

TEST_F(Sockets, ConnectTransferAndCloseThroughAnyNumberOfLayers) {
  for (const std::vector<uint8_t>& masks : {std::vector<uint8_t>{}, {0x5A}, {0x0F, 0x30}}) {
    SCOPED_TRACE(masks.size());
    std::list<MaskLayer> layers;
    Client client;
    uint8_t all_masks = 0;
    for (const uint8_t mask : masks) {
      ASSERT_TRUE(client.AddLayer(&layers.emplace_back(mask)));
      all_masks ^= mask;
    }
    PlainSocket peer = Connect(client);

    const Bytes request = RandomBytes(300000, 1);
    for (size_t at = 0; at < request.size(); at += 100000) network.PostSend(&client, ToBytes({&request[at], 100000}));
    Bytes arrived;
    for (Bytes part; arrived.size() < request.size() && !(part = peer.Receive()).empty();) {
      arrived.insert(arrived.end(), part.begin(), part.end());
    }
    EXPECT_TRUE(arrived == Masked(request, all_masks));

    const Bytes answer = RandomBytes(300000, 2);
    peer.Send(answer);
    peer.Close();
    ASSERT_TRUE(Eventually([&] { return client.close_error == 0; }));
    EXPECT_TRUE(client.received == Masked(answer, all_masks));

    network.CloseSocket(&client);
    EXPECT_FALSE(client.IsOpen());
    if (masks.size() == 1) {
      using enum LayerState;
      EXPECT_EQ(client.layer_states, (std::vector{Unconnected, Connecting, Connected, Closed, NoSocket}));
    }
  }
}

TEST_F(Sockets, ANinthConnectWaitsUntilASlotIsFree) {
  std::array<Client, 10> clients;
  for (Client& client : clients) {
    client.keeps_slot = true;
    ASSERT_TRUE(network.CreateSocket(&client, 0, SOCK_STREAM));
    network.PostConnect(&client, server.Address());
  }
  ASSERT_TRUE(Eventually([&] { return clients[7].connect_error == 0 && clients[9].IsWaiting(); }));

  network.Run([&] {
    const uint32_t later = GetTickCount() + 501;
    EXPECT_FALSE(network.ScheduleConnections(later));
    EXPECT_TRUE(clients[8].IsWaiting());
    network.CloseSocket(&clients[0]);
    network.ScheduleConnections(later + 500);
    EXPECT_TRUE(clients[8].IsWaiting());
  });
  ASSERT_TRUE(Eventually([&] { return clients[8].connect_error == 0; }));
  EXPECT_TRUE(Eventually([&] { return clients[9].IsWaiting(); }));
}

TEST_F(Sockets, CreationReportsWhyItFailed) {
  Client first, second;
  MaskLayer layer{1};
  const sockaddr_in taken = server.Address();
  EXPECT_FALSE(network.CreateSocket(&first, 0, SOCK_STREAM, kAllSocketEvents, &taken));
  EXPECT_EQ(first.GetCreateError(), WSAEADDRINUSE);
  EXPECT_FALSE(first.IsOpen());

  ASSERT_TRUE(second.AddLayer(&layer));
  EXPECT_FALSE(network.CreateSocket(&second, 0, SOCK_STREAM, kAllSocketEvents, &taken));
  EXPECT_EQ(second.GetCreateError(), WSAEADDRINUSE);

  ASSERT_TRUE(network.CreateSocket(&first, 0, SOCK_STREAM));
  EXPECT_FALSE(network.CreateSocket(&first, 0, SOCK_STREAM));
  EXPECT_EQ(first.GetCreateError(), WSAEALREADY);
  EXPECT_FALSE(first.AddLayer(&layer));
}

TEST_F(Sockets, AHandleCanMoveToAnotherSocketAndBeHalfClosed) {
  Client first, second;
  PlainSocket peer = Connect(first);
  network.AddSocket(&second);
  network.Run([&] {
    EXPECT_TRUE(second.Attach(first.Detach(), FD_READ));
    EXPECT_TRUE(second.ShutDown(SD_SEND));
  });
  EXPECT_TRUE(peer.Readable(30) && peer.Receive().empty());
  peer.Send(AsBytes("late"));
  EXPECT_TRUE(Eventually([&] { return AsText(second.received) == "late" && first.received.empty(); }));
}

TEST_F(Sockets, SendsDatagramsToADottedAddress) {
  PlainSocket receiver{SOCK_DGRAM};
  Client sender;
  ASSERT_TRUE(network.CreateSocket(&sender, 0, SOCK_DGRAM));
  network.Run([&] {
    EXPECT_EQ(sender.SendToDotted(AsBytes("lost"), HostPort(receiver.Address()), "localhost"), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    sender.SendToDotted(AsBytes("hello"), HostPort(receiver.Address()), "127.0.0.1");
  });
  EXPECT_EQ(AsText(receiver.Receive()), "hello");
}

TEST_F(Sockets, ConnectsAndLooksUpByName) {
  MaskLayer layer{0};
  Client found, unknown, lookup, cancelled, unknown_below_layer;
  unknown_below_layer.AddLayer(&layer);
  for (Client* client : {&found, &unknown, &lookup, &cancelled}) network.CreateSocket(client, 0, SOCK_STREAM);
  network.CreateSocket(&unknown_below_layer, 0, SOCK_STREAM, FD_CONNECT);
  network.Run([&] {
    EXPECT_TRUE(cancelled.ConnectByName("localhost", HostPort(server.Address())));
    cancelled.Close();
    EXPECT_TRUE(found.ConnectByName("localhost", HostPort(server.Address())));
    EXPECT_TRUE(unknown.ConnectByName("nowhere.test", 80));
    EXPECT_TRUE(lookup.AsyncGetHostByName(L"localhost"));
    // The last layer does not wait for the name either.
    EXPECT_FALSE(unknown_below_layer.ConnectByName("nowhere.test", 80));
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    EXPECT_EQ(layer.GetLayerState(), LayerState::Connecting);
  });
  ASSERT_TRUE(Eventually([&] {
    return found.connect_error && unknown.connect_error && lookup.resolved && unknown_below_layer.connect_error;
  }));
  EXPECT_EQ(found.connect_error, 0);
  EXPECT_NE(unknown.connect_error, 0);
  EXPECT_EQ(lookup.resolved->at(0), htonl(INADDR_LOOPBACK));
  EXPECT_FALSE(lookup.connect_error || cancelled.connect_error);
  EXPECT_EQ(unknown_below_layer.connect_error, WSAEINVAL);
  EXPECT_EQ(layer.GetLayerState(), LayerState::Aborted);
}

TEST_F(Sockets, ALayerRefusesTransfersUnlessConnectedAndKeepsItsFirstError) {
  MaskLayer layer{0};
  Client client;
  const auto send_error = [&] { return layer.Send(AsBytes("x"), 0) == SOCKET_ERROR ? WSAGetLastError() : 0; };
  client.AddLayer(&layer);
  EXPECT_EQ(send_error(), WSAENOTSOCK);
  ASSERT_TRUE(network.CreateSocket(&client, 0, SOCK_STREAM, FD_CONNECT | FD_CLOSE));
  network.Run([&] {
    EXPECT_EQ(send_error(), WSAENOTCONN);
    client.ConnectByName("localhost", HostPort(server.Address()));
  });
  PlainSocket peer = server.Accept();
  ASSERT_TRUE(Eventually([&] { return client.connect_error == 0; }));

  peer.Send(AsBytes("unselected"));
  ASSERT_TRUE(Eventually([&] {
    u_long waiting = 0;
    return client.IOCtl(FIONREAD, &waiting) && waiting > 0;
  }));
  network.Run([&] {
    layer.RaiseEvent(FD_READ, 0, /*to_previous=*/true);
    EXPECT_TRUE(client.received.empty());
    layer.RaiseEvent(FD_CLOSE, WSAECONNABORTED, /*to_previous=*/true);
    EXPECT_EQ(client.close_error, WSAECONNABORTED);
    EXPECT_EQ(send_error(), WSAECONNABORTED);
    EXPECT_EQ(layer.OnEvent(FD_WRITE, 0), WSAECONNABORTED);
    EXPECT_EQ(layer.GetLayerState(), LayerState::Aborted);
  });
}

TEST_F(Sockets, ASocketMayBeDestroyedFromEachOfItsCallbacks) {
  enum class Moment { LayerState, Connect, Receive, Close, Tick };
  struct Doomed : AsyncSocket {
    void At(Moment now) {
      if (now == moment) std::invoke(std::function{destroy});
    }
    int OnLayerCallback(SocketLayer*, LayerNotice, int state, int64_t) override {
      if (LayerState{state} == LayerState::Connected) At(Moment::LayerState);
      return 1;
    }
    void OnConnect(int) override { At(Moment::Connect); }
    void OnReceive(int) override { At(Moment::Receive); }
    void OnClose(int) override { At(Moment::Close); }
    int OnTick(uint32_t) override {
      At(Moment::Tick);
      return kStopTicking;
    }

    Moment moment;
    std::function<void()> destroy;
    SocketLayer layer;
  };

  for (const Moment moment : {Moment::LayerState, Moment::Connect, Moment::Receive, Moment::Close, Moment::Tick}) {
    // On pages of its own, which are locked when it dies: any later touch crashes the test.
    void* const memory = VirtualAlloc(nullptr, sizeof(Doomed), MEM_COMMIT, PAGE_READWRITE);
    Doomed* const socket = std::construct_at(static_cast<Doomed*>(memory));
    bool destroyed = false;
    socket->moment = moment;
    socket->destroy = [&] {
      std::destroy_at(socket);
      DWORD old;
      destroyed = VirtualProtect(memory, sizeof(Doomed), PAGE_NOACCESS, &old);
    };
    socket->AddLayer(&socket->layer);
    network.Run([&] {
      network.CreateSocket(socket, 0, SOCK_STREAM);
      socket->Connect(server.Address());
    });
    PlainSocket peer = server.Accept();
    if (moment == Moment::Receive) peer.Send(AsBytes("x"));
    if (moment == Moment::Close) network.CloseSocket(socket);
    ASSERT_TRUE(Eventually([&] { return destroyed; })) << static_cast<int>(moment);
    peer.Close();
    AwaitTicks(2);
  }
}

TEST_F(Sockets, EveryOneOfManySocketsGetsItsOwnEvents) {
  struct Receiver : AsyncSocket {
    void OnReceive(int) override { ++events; }
    int events = 0;
  };
  // More than the helper's first table holds.
  std::vector<Receiver> sockets(520);
  network.Run([&] {
    for (Receiver& socket : sockets) {
      ASSERT_TRUE(socket.Create(0, SOCK_DGRAM, FD_READ));
      socket.PostSocketEvent(kPostedReadEvent);
    }
    sockets.back().Close();
  });
  AwaitTicks();
  network.Run([&] {
    EXPECT_EQ(std::ranges::count(sockets, 1, &Receiver::events), 519);
    EXPECT_EQ(sockets.back().events, 0);
    sockets.clear();
  });
}
