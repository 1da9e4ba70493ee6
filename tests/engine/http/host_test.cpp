#include "common/scope_exit.h"
#include "engine/core/config/engine_config.h"
#include "engine/http/p2sp_host.h"
#include "tests/engine/http/loopback.h"

namespace {

constexpr uint32_t kA = 0x0100000A;
constexpr uint32_t kB = 0x0200000A;
constexpr uint32_t kLater = 60000;

// The real lookups fail and nobody reads their answers; the tests give their own.
class Hosts : public NetworkTest {
 protected:
  void Add(std::wstring_view urls) { ASSERT_TRUE(hosts_.AddUrlList(urls, 8, true, 1)); }
  bool Resolve(std::wstring_view name, std::vector<uint32_t> addresses) { return hosts_.AddIplist(name, addresses); }
  void AddTwo() {
    Add(L"http://a.test/f;http://b.test/f");
    Resolve(L"a.test", {kA});
    Resolve(L"b.test", {kB});
  }
  uint32_t Pick(uint32_t now = kLater) {
    hosts_.Refresh(now);
    const IpEntry* const address = hosts_.PickIp(now);
    return address ? address->ip : 0;
  }
  std::wstring PickedUrl() {
    const IpEntry* const address = hosts_.PickIp(kLater);
    return address ? address->host->url : L"";
  }

  P2SPHOST hosts_{0};
};

TEST_F(Hosts, TakesEachHttpHostOnceAndAtMostSixteen) {
  Add(L"http://a.test:81/1;ftp://x.test/;;HTTP://a.test/2;http://b.test");
  Resolve(L"a.test", {kA, 0, kB});
  EXPECT_EQ(hosts_.GetStatText(),
            "<10.0.0.1:81-HOST(a.test)-VOL(0)-OK(0)-ERR(0),"
            "HOST1(a.test)-PRI(8)-ZONE(2)-VOL(0)-CNT(0),HOST2(b.test)-PRI(5)-ZONE(2)-VOL(0)-CNT(0),>");
  for (int i = 3; i <= 17; ++i) EXPECT_EQ(hosts_.__addurl(Format(L"http://10.1.1.%d/", i), 0), i <= 16);
  EXPECT_EQ(hosts_.LastError(), HostError::TooManyHosts);
}

TEST_F(Hosts, GivesUpOnANameAfterItsSecondEmptyAnswer) {
  Add(L"http://a.test/f");
  EXPECT_TRUE(Resolve(L"a.test", {}));
  EXPECT_FALSE(Resolve(L"a.test", {kA})) << "no lookup is running";
  EXPECT_EQ(Pick(GetTickCount() + 3001), 0u);
  EXPECT_EQ(hosts_.LastError(), HostError::NoAddressYet);
  EXPECT_FALSE(Resolve(L"a.test", {}));
  EXPECT_EQ(Pick(), 0u);
  EXPECT_EQ(hosts_.LastError(), HostError::NoAddress);
}

TEST_F(Hosts, TriesEveryAddressThenPrefersTheFastest) {
  AddTwo();
  EXPECT_EQ(Pick(), kA);
  EXPECT_EQ(Pick(), kB);
  hosts_.UpdateCidTraffic(kB, 1023);
  EXPECT_EQ(Pick(), kA);
  hosts_.UpdateCidTraffic(kB, 1);
  EXPECT_EQ(Pick(), kB);
}

TEST_F(Hosts, SpreadsTheFirstConnectionsAndCapsEachRefresh) {
  AddTwo();
  std::map<uint32_t, int> picks;
  for (int i = 0; i < 12; ++i) ++picks[Pick(500)];
  EXPECT_EQ(picks, (std::map<uint32_t, int>{{0, 2}, {kA, 5}, {kB, 5}}));

  int count = 0;
  while (count < 99 && hosts_.PickIp(kLater)) ++count;
  EXPECT_EQ(count, 10);
}

TEST_F(Hosts, KeepsNoShareOfTheFirstConnectionsForAHostThatCannotTakeOne) {
  constexpr uint32_t kUselessAnswer = 20502;
  for (const bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "blocked" : "cooling down");
    P2SPHOST hosts{0};
    ASSERT_TRUE(hosts.AddUrlList(L"http://a.test/f;http://b.test/f", 8, true, 1));
    hosts.AddIplist(L"a.test", std::array{kA});
    hosts.AddIplist(L"b.test", std::array{kB});
    hosts.SetErrorThreshold(kUselessAnswer, blocked ? 1 : 10, 100);
    hosts.BlockIp(kA, kUselessAnswer);
    int picks_of_b = 0;
    for (int i = 0; i < 8; ++i) {
      hosts.Refresh(500);
      const IpEntry* const address = hosts.PickIp(500);
      picks_of_b += address && address->ip == kB;
    }
    EXPECT_EQ(picks_of_b, 8);
  }
}

TEST_F(Hosts, KeepsTheBackupZoneClosedUntilItIsSwitchedOn) {
  EngineSettings.backup_zone.Set(L"X.TEST;A.TEST");
  const ScopeExit restore{[] {
    EngineSettings.backup_zone.Set({});
    BackupZoneSwitch = false;
  }};
  AddTwo();
  EXPECT_TRUE(hosts_.HasBackupHost());
  EXPECT_EQ(Pick(), kB);
  EXPECT_EQ(Pick(), kB);
  BackupZoneSwitch = true;
  EXPECT_EQ(Pick(), kA);
}

TEST_F(Hosts, CoolsDownBelowTheThresholdAndBlocksAtIt) {
  Add(L"http://a.test/f");
  Resolve(L"a.test", {kA});
  hosts_.SetErrorThreshold(10054, 5, 2);
  for (int error = 1; error < 5; ++error) {
    hosts_.BlockIp(kA, 10054);
    EXPECT_EQ((std::vector{Pick(), Pick(), Pick()}), (std::vector{0u, 0u, kA}));
  }
  hosts_.BlockIp(kA, 10054);
  // A lesser error of a connection that was still open must not bring the address back.
  hosts_.SetErrorThreshold(10060, 5, 0);
  hosts_.BlockIp(kA, 10060);
  EXPECT_EQ(Pick(), 0u);
  EXPECT_EQ(hosts_.LastError(), HostError::NoAddress);
}

TEST_F(Hosts, StaysUsableThroughRedirectsOnOneServer) {
  Add(L"http://a.test/f");
  Resolve(L"a.test", {kA});
  hosts_.Redirect(kA, L"http://a.test/other");
  EXPECT_EQ(PickedUrl(), L"http://a.test/f");

  hosts_.Redirect(kA, L"http://b.test/f");
  EXPECT_EQ(PickedUrl(), L"");
  EXPECT_EQ(hosts_.LastError(), HostError::NoAddressYet);
  Resolve(L"b.test", {kA});
  EXPECT_EQ(PickedUrl(), L"http://b.test/f");

  hosts_.Redirect(kA, L"http://a.test/back");
  EXPECT_EQ(PickedUrl(), L"http://b.test/f");

  hosts_.Redirect(kA, L"/unusable");
  EXPECT_EQ(PickedUrl(), L"");
  EXPECT_EQ(hosts_.LastError(), HostError::NoAddress);
}

}  // namespace
