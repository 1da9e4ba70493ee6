#include "engine/core/task/task_format.h"

#include <algorithm>
#include <vector>

#include "engine/core/log/track_log.h"
#include "engine/core/task/task_counters.h"
#include "engine/peer/wire/peer_mgr.h"
#include "tests/support/test_support.h"

namespace {

TEST(TaskFormat, NumbersAtTheirBoundaries) {
  const std::pair<std::wstring, std::wstring> cases[] = {
      {FormatByteSize(1023), L"       "},
      {FormatByteSize(1024), L"  1.0 K"},
      {FormatByteSize(1023999), L"1000.0 K"},
      {FormatByteSize(1024000), L"  1.0 M"},
      {FormatByteSize(1048576000), L" 0.98 G"},
      {FormatThousands(999), L"999"},
      {FormatThousands(123456789012), L"123,456,789,012"},
      {IndexLetter(-1) + IndexLetter(25) + IndexLetter(26) + IndexLetter(51) + IndexLetter(52), L"[ERR]zAZ52"},
  };
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
  EXPECT_EQ(ElapsedOrMinus1(100, 130), 30);
  EXPECT_EQ(ElapsedOrMinus1(100, 99), -1);
  EXPECT_EQ(ElapsedOrMinus1(0, 0), -1);
}

TEST(TaskFormat, RanksPeersByVolumeThenStateThenPieces) {
  std::vector<PeerRecord> peers = {
      {.state = PeerState::Closed, .cid = 5},
      {.state = PeerState::New, .cid = 4},
      {.state = PeerState::Connected, .cid = 3},
      {.state = PeerState::Connected, .cid = 2, .bits = CBitField{FromHex("80")}},
      {.state = PeerState::Closed, .cid = 1, .bytes_downloaded = 1},
  };
  std::ranges::sort(peers, PeerRankLess);
  EXPECT_TRUE(std::ranges::is_sorted(peers, {}, &PeerRecord::cid));
}

TEST(HostErrorRing, KeepsTheLastTen) {
  HostErrorRing ring;
  EXPECT_EQ(ring.Text(), L"");
  for (uint32_t ip = 1; ip <= 12; ++ip) ring.Add(ip, 20303);
  EXPECT_TRUE(ring.Text().starts_with(L",IP|11,ER|20303,IP|12,ER|20303,IP|3,ER|20303,"));
  EXPECT_TRUE(ring.Text().ends_with(L",IP|10,ER|20303"));
}

TEST(TrackLog, ASectionTakesTheEntryThatCrossesItsLimitAndNoMore) {
  CTrackLog log;
  log.AddRecord(1);
  log.Begin(1);
  log.AddFieldText(1, "big", std::string(1 << 20, 'x'));
  log.AddField(1, "late", "%d", 1);
  log.AddEvent(1, "TAG", "%s", std::string(2000, 'y'));
  log.Close(1);

  const std::string text = log.GetText(1);
  EXPECT_NE(text.find("xxx,</INFO><EVENT>"), std::string::npos);
  EXPECT_NE(text.find(" TAG:" + std::string(1023, 'y') + ">,</EVENT>"), std::string::npos);
  EXPECT_EQ(log.GetText(2), "");
}

}  // namespace
