#include "common/text.h"
#include "engine/core/util/bit_field.h"
#include "engine/core/util/cid_allocator.h"
#include "engine/core/util/convert.h"
#include "engine/core/util/ip_address.h"
#include "engine/core/util/md5.h"
#include "engine/core/util/peer_id.h"
#include "engine/core/util/piece_size.h"
#include "engine/core/util/random.h"
#include "engine/core/util/rate_meter.h"
#include "engine/core/util/sha1.h"
#include "engine/core/util/task_url.h"
#include "tests/support/test_support.h"

#include <set>
#include <thread>

TEST(Sha1, MatchesThePublishedVectorsHoweverTheInputIsCut) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const auto& [text, digest] : cases) {
    EXPECT_EQ(HexLower(CSha1::Of(AsBytes(text))), digest);
    CSha1 sha1;
    for (size_t done = 0, step = 1; done < text.size(); done += step++) sha1.Update(AsBytes(text.substr(done, step)));
    EXPECT_EQ(HexLower(AsBytes(sha1.FinalBytes())), digest);
    EXPECT_EQ(HexLower(AsBytes(sha1.FinalBytes())), digest);
  }
}

TEST(Sha1, RefusesInputAfterTheDigestUntilItIsReset) {
  CSha1 sha1;
  Sha1Digest digest;
  sha1.Final(digest);
  EXPECT_EQ(sha1.Update({}), Sha1Result::Success);
  EXPECT_EQ(sha1.Update(AsBytes("a")), Sha1Result::StateError);
  EXPECT_EQ(sha1.Final(digest), Sha1Result::StateError);
  EXPECT_EQ(sha1.InitWithData(AsBytes("abc")), Sha1Result::Success);
  EXPECT_EQ(sha1.Final(digest), Sha1Result::Success);
  EXPECT_EQ(digest, CSha1::Of(AsBytes("abc")));
}

TEST(Md5, MatchesThePublishedVectors) {
  EXPECT_EQ(Md5::HexOf({}), "d41d8cd98f00b204e9800998ecf8427e");
  Md5 md5;
  md5.Update(AsBytes("a"));
  md5.Update(AsBytes("bc"));
  EXPECT_EQ(md5.Final(), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(BitField, NumbersBitsFromTheTopOfTheFirstByte) {
  CBitField field{2};
  EXPECT_TRUE(field.SetBit(0));
  EXPECT_TRUE(field.SetBit(15));
  EXPECT_FALSE(field.SetBit(16));
  EXPECT_FALSE(field.IsSet(16));
  EXPECT_EQ(ToBytes(field.Data()), FromHex("80 01"));
  field.Shrink(-3);
  field.Or(CBitField{FromHex("01 02 03 04 05 06")});
  field.ClearBit(0);
  EXPECT_EQ(ToBytes(field.Data()), FromHex("01 03 03 04 05"));
  EXPECT_EQ(field.Count(), 8u);
  field.Shrink(9);
  EXPECT_TRUE(field.Empty());
  field.Or(CBitField{FromHex("F0")});
  EXPECT_EQ(field.Count(), 4u);
}

TEST(RateMeter, AveragesWholeSecondsAndForgetsAfterSilence) {
  constexpr uint32_t kStart = 777000;
  CRateMeter meter{kStart};
  EXPECT_EQ(meter.DownRate(5, kStart), 0u);
  for (uint32_t ms = 0; ms < 25000; ms += 100) {
    if (ms == 3000) {
      EXPECT_EQ(meter.DownRate(5, kStart + ms), 1000u) << "a young meter averages over its life";
    }
    meter.Add(ms < 23000 ? 100 : 300, RateDirection::Received, kStart + ms);
    meter.Add(7, RateDirection::Sent, kStart + ms);
  }
  meter.Add(99999, RateDirection::Received, kStart + 25000);
  EXPECT_EQ(meter.DownRate(2, kStart + 25500), 3000u);
  EXPECT_EQ(meter.DownRate(10, kStart + 25500), 1400u);
  EXPECT_EQ(meter.UpRate(60, kStart + 25500), 70u);
  EXPECT_EQ(meter.DownRate(10, kStart + 37000), 0u);
  EXPECT_EQ(meter.UpRate(0, kStart + 50000), 35u);
}

TEST(CidAllocator, SkipsReservedIdsWhenItWraps) {
  CCidAllocator allocator{0xFFFFFFFE};
  allocator.Release(0);
  allocator.Release(0xFFFFFFFF);
  EXPECT_EQ(allocator.Allocate(ConnectionKind::Http), 0xFFFFFFFE);
  EXPECT_EQ(allocator.Allocate(ConnectionKind::Peer), 1u);
  allocator.Release(1);
  EXPECT_EQ(allocator.Allocate(ConnectionKind::Peer), 2u);
  EXPECT_EQ(allocator.InUse(), 2u);
}

TEST(PieceSize, GrowsWithTheRootOfTheFileSize) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {1, 16384},          {0x200001, 16384},    {0x3FFFFF, 16384},    {0x400000, 32768},
      {100 << 20, 131072}, {0x40000000, 524288}, {0xFFFFFFFF, 524288},
  };
  for (const auto& [size, piece] : cases) EXPECT_EQ(GetPieceSize(size), piece) << size;
}

TEST(PeerId, NamesTheEngineVersion) {
  EXPECT_EQ(AsText(PeerIdFromCounter(0x1234ABCD5678)), "NuvP00638F81ABCD5678");
  MakePeerId();
  const PeerId id = EnginePeerId.Get();
  EXPECT_TRUE(AsText(id).starts_with("NuvP0063"));
  EXPECT_TRUE(ParseHex(AsText(id).substr(8)));
  EXPECT_EQ(ParseDecimal(AsText(id), 4, 7), 63);
}

TEST(Random, DiffersFromThreadToThread) {
  std::set<int32_t> first_draws;
  for (int i = 0; i < 4; ++i) std::thread{[&] { first_draws.insert(Random32()); }}.join();
  EXPECT_EQ(first_draws.size(), 4u);
}

TEST(IpAddress, KnowsThePrivateRanges) {
  for (const char* text :
       {"0.1.2.3", "10.0.0.1", "127.0.0.1", "169.254.0.1", "172.16.0.0", "172.31.9.9", "192.168.1.1"}) {
    EXPECT_TRUE(IsPrivateIp(inet_addr(text))) << text;
  }
  for (const char* text : {"1.0.0.10", "169.253.0.1", "172.15.0.1", "172.32.0.1", "192.169.0.1"}) {
    EXPECT_FALSE(IsPrivateIp(inet_addr(text))) << text;
  }
  EXPECT_EQ(IpToString(0x040302C8), L"200.2.3.4");
  EXPECT_EQ(IpToText(0x040302C8), L"200.2.3.4");
}

TEST(Convert, StopsAtBadInputAndNeverOverrunsAField) {
  Sha1Digest hash;
  hash.fill(0xEE);
  EXPECT_FALSE(HexToHash(L"0A1g22", hash));
  EXPECT_EQ(HashToHex(hash), L"0A" + std::wstring(38, L'E'));
  EXPECT_TRUE(HexToHash(std::wstring(50, L'f'), hash));
  EXPECT_EQ(HashToHex(hash), std::wstring(40, L'F'));

  EXPECT_EQ(ParseDecimal("a-12", 1, 3), 0);
  EXPECT_EQ(ParseDecimal("123", 1, 99), 23);
  EXPECT_EQ(FormatString(L"%s", std::wstring(10239, L'x')).size(), 10239u);
  EXPECT_EQ(FormatString(L"%s", std::wstring(10240, L'x')), L"");

  char field[4] = "old";
  EXPECT_FALSE(WideToAnsi(L"中文", field));
  EXPECT_STREQ(field, "old");
  EXPECT_TRUE(WideToAnsi(L"中a", field));
  EXPECT_EQ(ToBytes(AsBytes(field)), FromHex("D6D0 61"));
}

TEST(TaskUrl, ReadsTheInstallersText) {
  const std::wstring id(40, L'A');
  const std::wstring text =
      L"PDown://b7=1|b2=1048576|p2=" + id + L"|p3=9|p4=9|http://a.test/x;http://b.test/x|h1=|h3=9|b9=0";
  TaskUrl url;
  ASSERT_TRUE(url.Parse(text.c_str()));
  EXPECT_EQ(url.text, text);
  EXPECT_EQ(url.fileSize, 1048576u);
  EXPECT_EQ(url.fileIdW, id);
  EXPECT_EQ(url.fileIdA, std::string(40, 'A'));
  EXPECT_EQ(url.httpUrls, L"http://a.test/x;http://b.test/x");
  EXPECT_EQ(url.modeFlags, 3u);
  EXPECT_FALSE(url.Parse(nullptr));
}

TEST(TaskUrl, AppliesEachKeysRule) {
  const auto parse = [](const wchar_t* text) {
    TaskUrl url;
    url.Parse(text);
    return url;
  };
  const std::pair<const wchar_t*, uint32_t> modes[] = {
      {L"", 0},          {L"pdown://HTTP://", 2}, {L"https://a.test/", 0}, {L"p2=", 0},
      {L"P2=x|p6=1", 0}, {L"p6=1|p2=x", 0},       {L"p6=0|p2=x", 1},
  };
  for (const auto& [text, mode] : modes) EXPECT_EQ(parse(text).modeFlags, mode) << text;
  const std::pair<const wchar_t*, uint64_t> sizes[] = {
      {L"b2=137438953472", uint64_t{1} << 37}, {L"b2=137438953473", 0}, {L"b2=-1", 0}, {L"b2= 7x|b2=8", 7}};
  for (const auto& [text, size] : sizes) EXPECT_EQ(parse(text).fileSize, size) << text;
  const std::pair<const wchar_t*, int> peers[] = {{L"p7=4", 50}, {L"p7=5", 5}, {L"p7=101|p7=100", 100}};
  for (const auto& [text, count] : peers) EXPECT_EQ(parse(text).maxPeers, count) << text;
  EXPECT_EQ(parse(L"p9=-5").metaDelay, 300u);

  const TaskUrl url = parse(L"h6=1|h7=2|s2=3|h8=4|p8=5|h9=6");
  const std::array numbers{url.valueH6, url.httpConnLimit, url.trackMode, url.httpDelaySec, url.seedOnly, url.urlOrder};
  EXPECT_EQ(numbers, (std::array{1, 2, 3, 4, 5, 6}));
}
