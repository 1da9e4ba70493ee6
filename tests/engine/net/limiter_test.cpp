#include "engine/net/bandwidth_limiter.h"
#include "engine/net/traffic_stat.h"
#include "tests/support/test_support.h"

TEST(Limiter, AnOverrunIsOwedByTheNextSecond) {
  const struct {
    uint32_t limit, used, next_budget;
    bool over_now, over_next;
  } cases[] = {
      {100000, 99999, 100000, false, false},
      {100000, 100000, 100000, true, false},
      {100000, 150000, 50000, true, false},
      {100000, 200000, 0, true, true},
      {100000, 900000, 0, true, true},
      {0, 900000, 0, false, false},
      {0x90000000, 0xA0000000, 0x80000000, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.used);
    CBandwidthLimiter limiter;
    limiter.SetLimits(0, c.limit);
    limiter.AddDownload(c.used);
    EXPECT_EQ(limiter.Download().IsOverBudget(), c.over_now);
    EXPECT_FALSE(limiter.Upload().IsOverBudget());
    limiter.RollSecond(1);
    limiter.RollSecond(1);
    EXPECT_EQ(limiter.Download().Budget(), c.next_budget);
    EXPECT_EQ(limiter.Download().IsOverBudget(), c.over_next);
    limiter.RollSecond(2);
    EXPECT_EQ(limiter.Download().Budget(), c.limit);
    EXPECT_FALSE(limiter.Download().IsOverBudget());
  }
}

TEST(Limiter, ReadsShrinkWithTheBudget) {
  const std::pair<uint32_t, uint32_t> sizes[] = {{16385, 8192}, {16384, 4096}, {8193, 4096}, {8192, 1460},
                                                 {1461, 1460},  {500, 500},    {0, 1460}};
  CBandwidthLimiter limiter;
  EXPECT_EQ(limiter.ClampReceiveSize(65536), 65536u);
  for (const auto& [budget, size] : sizes) {
    limiter.SetLimits(0, 100000);
    limiter.AddDownload(100000 - budget);
    EXPECT_EQ(limiter.ClampReceiveSize(65536), size) << budget;
    EXPECT_EQ(limiter.ClampReceiveSize(100), 100u);
  }
}

TEST(Limiter, OnlySetLimitsHasAMinimum) {
  CBandwidthLimiter::Instance().SetLimits(1000, 0);
  EXPECT_EQ(GetUploadSpeedLimit(), 0x4000u);
  EXPECT_EQ(SocketBufferSize(), 131072);
  SetDownloadSpeedLimit(1000);
  EXPECT_EQ(GetDownloadSpeedLimit(), 1000u);
  EXPECT_EQ(SocketBufferSize(), 4096);
}

TEST(Limiter, AveragesTheLastFourWholeSeconds) {
  CBandwidthLimiter limiter;
  for (uint32_t second = 1; second <= 5; ++second) {
    limiter.AddUpload(second * 1000);
    limiter.RollSecond(second);
  }
  limiter.AddUpload(999999);
  EXPECT_EQ(limiter.Upload().AverageSpeed(), 3500u);
  EXPECT_EQ(limiter.Download().AverageSpeed(), 0u);
}

TEST(TrafficStat, SummarisesTransportsThenMessageTypes) {
  CTrafficStat stat;
  stat.AddHttpReceived(0xC0000000);
  stat.AddHttpReceived(0xC0000000);
  stat.AddHttpSent(7);
  stat.AddPeerSent(TrafficKind::Tcp, true, 10);
  stat.AddPeerSent(TrafficKind::Tcp, false, 1);
  stat.AddPeerReceived(TrafficKind::Udp, true, 5);
  stat.AddMsgReceived(TrafficKind::Udp, 42, 9);
  stat.AddMsgSent(TrafficKind::Tcp, false, CTrafficStat::kHandshakeType, 68);
  stat.AddMsgSent(TrafficKind::Tcp, true, 7, 16397);
  EXPECT_EQ(stat.Summary(),
            L"<HTTP 6442450944, 7, 0, 0, 2, 1, ><UDP 5, 0, 5, 0, 1, 0, ><TCP 0, 11, 0, 10, 0, 2, >"
            L"< TCP piece 0, 16397, 0, 16397, 0, 1, >< TCP shake hand 0, 68, 0, 0, 0, 1, >"
            L"< UDP unknown 9, 0, 0, 0, 1, 0, >");
}
