#include <optional>

#include "tests/engine/net/network_fixture.h"

namespace {

struct Probe : AsyncSocket {
  void OnPostedSend(Bytes, int flag) override { flags.push_back(flag); }
  void OnPostedSendTo(PostedData, const sockaddr_in&, int flag) override { flags.push_back(flag); }
  void OnClose(int) override { ++closes; }
  int OnTick(uint32_t) override {
    ++ticks;
    return kStopTicking;
  }

  std::vector<int> flags;
  int closes = 0;
  int ticks = 0;
};

struct WatchedRecord : PostedRecord {
  Lifetime lifetime;
};

class NetworkThread : public NetworkFixture {
 protected:
  LifeWatch PostRecord(AsyncSocket& socket, int flag) {
    auto record = std::make_unique<WatchedRecord>();
    const LifeWatch watch = record->lifetime.Watch();
    network.PostSendTo(&socket, std::move(record), sockaddr_in{}, flag);
    return watch;
  }
};

}  // namespace

TEST_F(NetworkThread, ARequestNeverReachesTheSuccessorOfItsSocket) {
  std::optional<Probe> place{std::in_place};
  std::optional<LifeWatch> record;
  network.Run([&] {
    network.AddSocket(&*place);
    record = PostRecord(*place, 1);
    network.CloseSocket(&*place);
    place.emplace();
    network.AddSocket(&*place);

    // The same object, closed and used again, is a successor too.
    network.PostSend(&*place, {}, 2);
    network.CloseSocket(&*place);
    network.AddSocket(&*place);
    network.PostSend(&*place, {}, 3);
  });
  AwaitTicks();
  network.CloseSocket(&*place);
  EXPECT_EQ(place->flags, std::vector{3});
  EXPECT_FALSE(*record);
}

TEST_F(NetworkThread, ASocketThatStopsTickingStillGetsRequests) {
  Probe probe;
  ASSERT_TRUE(network.CreateSocket(&probe, 0, SOCK_DGRAM));
  AwaitTicks(3);
  network.PostSend(&probe, {}, 1);
  AwaitTicks();
  network.CloseSocket(&probe);
  network.CloseSocket(&probe);
  EXPECT_EQ(probe.ticks, 1);
  EXPECT_EQ(probe.flags, std::vector{1});
  EXPECT_EQ(probe.closes, 1);
}

TEST_F(NetworkThread, AQueueThatNeverEmptiesHoldsUpNeitherTicksNorTheStop) {
  struct Busy : AsyncSocket {
    void OnPostedSend(Bytes, int) override { CAsyncNetwork::Instance().PostSend(this, {}); }
  } busy;
  network.AddSocket(&busy);
  network.PostSend(&busy, {});
  AwaitTicks(3);
  network.Stop();
  network.WaitStopped();
}

TEST_F(NetworkThread, StopFreesQueuedRequestsAndLeavesSocketsToTheirOwners) {
  Probe probe;
  ASSERT_TRUE(network.CreateSocket(&probe, 0, SOCK_DGRAM));
  std::optional<LifeWatch> record;
  network.Run([&] {
    EXPECT_TRUE(network.Stop());
    record = PostRecord(probe, 1);
  });
  network.WaitStopped();
  EXPECT_FALSE(*record);
  EXPECT_FALSE(network.Stop());
  EXPECT_FALSE(PostRecord(probe, 2));
  EXPECT_TRUE(probe.flags.empty());

  EXPECT_TRUE(probe.IsOpen());
  network.CloseSocket(&probe);
  EXPECT_FALSE(probe.IsOpen());
  EXPECT_FALSE(network.CreateSocket(&probe, 0, SOCK_DGRAM));

  ASSERT_TRUE(network.Start());
  EXPECT_TRUE(network.CreateSocket(&probe, 0, SOCK_DGRAM));
  network.CloseSocket(&probe);
}
