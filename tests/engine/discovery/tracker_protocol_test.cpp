#include "engine/peer/tracker/tracker_protocol.h"

#include "common/text.h"
#include "engine/peer/tracker/tracker.h"
#include "tests/support/test_support.h"

namespace {

template <size_t N>
std::array<uint8_t, N> ArrayOf(std::string_view text) {
  return ByteReader{AsBytes(text)}.Array<N>();
}

const PeerId kOwnId = ArrayOf<20>("NuvP0063AAAAAAAAAAAA");
const Sha1Digest kHash = ArrayOf<20>("hhhhhhhhhhhhhhhhhhhh");
const std::string kOwnIdHex = HexLower(kOwnId);
const std::string kHashHex = HexLower(kHash);

}  // namespace

TEST(TrackerProtocol, RequestsHaveTheBytesThatTrackersExpect) {
  const PeerId remote = ArrayOf<20>("NuvP0000BBBBBBBBBBBB");
  const std::string passive = "004802d404030201" + kOwnIdHex + HexLower(remote) + kHashHex;
  const uint32_t sequence = 0x01020304;
  const std::pair<Bytes, std::string> cases[] = {
      {EncodeLogin({sequence, kOwnId, 0xC0A80117, 10023, NatType::Sym}),
       "0024030101020304" + kOwnIdHex + "c0a8011727270400"},
      {EncodeLogout(sequence, kOwnId), "0024030204030201" + kOwnIdHex},
      {EncodeShare(sequence, kOwnId, kHash), "0030030404030201" + kOwnIdHex + kHashHex},
      {EncodeDelShare(sequence, kOwnId, kHash), "0030030504030201" + kOwnIdHex + kHashHex},
      {EncodeGetPeer(sequence, kOwnId, kHash), "0038035004030201" + kOwnIdHex + kHashHex + "0000010000000000"},
      {EncodeReport({sequence, kOwnId, 0x20000, 0x1800, 700, 2}), "0024034004030201" + kOwnIdHex + "0080000602bc0002"},
      {EncodeReport({sequence, kOwnId, 1023, 0, 0, 0}), "0024034004030201" + kOwnIdHex + "ffff000000000000"},
      {EncodeKeepAlive(), "0008300300000000"},
      {EncodePassiveConnect({sequence, kOwnId, remote, kHash, 8090, NatType::Open}), passive + "1f9a0000"},
      {EncodePassiveConnect({sequence, kOwnId, remote, kHash, 8090, NatType::Cone}), passive + "00000100"},
  };
  for (const auto& [datagram, hex] : cases) EXPECT_EQ(HexLower(datagram), hex);
}

TEST(TrackerProtocol, AReplyNeedsAllTheFieldsOfItsCommand) {
  const std::pair<TrackerCmd, size_t> sizes[] = {
      {TRACKER_CMD_LOGIN, 15},           {TRACKER_CMD_LOGIN_STATE, 9}, {TRACKER_CMD_SHARE, 29},
      {TRACKER_CMD_DEL_SHARE, 29},       {TRACKER_CMD_NOTIFY, 55},     {TRACKER_CMD_GETPEER, 44},
      {TRACKER_CMD_PASSIVE_CONNECT, 29},
  };
  for (const auto& [command, size] : sizes) {
    EXPECT_TRUE(HasAllFields(command, Bytes(size))) << command;
    EXPECT_FALSE(HasAllFields(command, Bytes(size - 1))) << command;
  }
  EXPECT_FALSE(ParseTrackerHeader(FromHex("00070307000000")));
  EXPECT_FALSE(ParseTrackerHeader(FromHex("0009030700000000")));
  EXPECT_FALSE(IsUtpDatagram(Bytes(4)));
  EXPECT_TRUE(IsUtpDatagram(Bytes(5)));
}

TEST(TrackerProtocol, APeerListHasAsManyEntriesAsFit) {
  const std::string head = "0000035000000000" + kHashHex + "00ee0900" + "00000100" + "00000002" + "eeeeeeee";
  const std::string entry = HexLower(AsBytes("BBBBBBBBBBBB")) + "c6336407" + "1f9a" + "03" + "3f";
  const std::optional<PeerListReply> list = ParsePeerListReply(FromHex(head + entry + entry.substr(2)));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->info_hash, kHash);
  EXPECT_EQ(std::tuple(list->result, list->announced_count, list->total_peers, list->total_seeds),
            std::tuple(0, 9, 256u, 2u));
  ASSERT_EQ(list->entries.size(), 1u);
  const TrackerPeerEntry& peer = list->entries[0];
  EXPECT_EQ(std::tuple(AsText(peer.id_tail), ntohl(peer.ip), ntohs(peer.port), peer.nat_type, peer.version),
            std::tuple("BBBBBBBBBBBB", 0xC6336407, 8090, NatType::PortRestricted, 63));
}

TEST(TrackerProtocol, ANotifyBecomesAListOfOne) {
  for (const auto& [digits, version] :
       {std::pair{"0063", "3f"}, {"x063", "00"}, {"-001", "00"}, {"63ab", "00"}, {"0 63", "00"}}) {
    const std::string tail = HexLower(AsBytes("BBBBBBBBBBBB")) + "c6336407" + "1f9a" + "04";
    const std::optional<TrackerNotifyRecord> notify =
        ParseNotify(FromHex("0037031200000000" + kHashHex + HexLower(AsBytes(std::string{"NuvP"} + digits)) + tail));
    ASSERT_TRUE(notify);
    EXPECT_EQ(HexLower(PeerListFromNotify(*notify)),
              "0040035000000000" + kHashHex + "000001ff" + "00000001" + "00000001" + "00000000" + tail + version);
  }
}

TEST(TrackerProtocol, TheStreamIsCutAtItsLengthFieldsWhereverItIsSplit) {
  const std::vector<Bytes> datagrams{FromHex("0008030700000000"), FromHex("000903030000000002")};
  const Bytes stream = FromHex("00080307000000000009030300000000020007");
  for (size_t split = 0; split <= stream.size(); ++split) {
    TrackerStreamReader reader;
    std::vector<Bytes> found;
    for (const ByteSpan part : {ByteSpan{stream}.first(split), ByteSpan{stream}.subspan(split)}) {
      reader.Append(part);
      while (const std::optional<Bytes> datagram = reader.Next()) found.push_back(*datagram);
    }
    EXPECT_EQ(found, datagrams) << split;
    EXPECT_TRUE(reader.IsBroken());
  }
}

TEST(TrackerProtocol, EnginesOfOneNetworkChooseTheSameTracker) {
  const std::vector<uint32_t> addresses{16, 10, 15, 11, 14, 12, 13};
  // The expected choices were worked out with Python's hashlib.
  EXPECT_EQ(CTracker::ChooseTrackerIp(addresses, 0xC6336407, 1000), 15u);
  EXPECT_EQ(CTracker::ChooseTrackerIp(addresses, 0xC63364FE, 1001), 15u);
  EXPECT_EQ(CTracker::ChooseTrackerIp(addresses, 0xCB007101, 1001), 13u);
  EXPECT_EQ(CTracker::ChooseTrackerIp(addresses, 0, 1000), 13u);
  EXPECT_EQ(CTracker::ChooseTrackerIp(addresses, 255, 1001), 10u);
  EXPECT_EQ(CTracker::ChooseTrackerIp({}, 0, 0), UdpPortSocket::kNoServer);
}
