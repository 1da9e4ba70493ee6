// The peer wire format, and how a stream is cut into it.
#include "common/text.h"
#include "engine/peer/wire/peer_framer.h"
#include "engine/peer/wire/peer_wire.h"
#include "engine/peer/wire/stream_scrambler.h"
#include "tests/support/test_support.h"

namespace {

using Kind = PeerFramer::Kind;

Bytes Scrambled(Bytes message) {
  StreamScrambler::Scramble(message);
  return message;
}

PeerFramer AfterHandshake(PeerProtocol protocol) {
  PeerFramer framer{protocol};
  framer.Append(BuildPeerHandshake({}));
  EXPECT_EQ(framer.Next(false).kind, Kind::Handshake);
  return framer;
}

TEST(PeerWire, ChecksEachLengthAgainstItsId) {
  const struct {
    uint8_t id;
    size_t payload_size;
    bool is_valid;
  } cases[] = {
      {0, 0, true},   {1, 1, false}, {2, 0, true},   {3, 9, true},   {4, 4, true},    {4, 3, false},
      {4, 5, false},  {5, 0, true},  {6, 12, true},  {6, 11, false}, {7, 8, true},    {7, 7, false},
      {8, 13, false}, {9, 20, true}, {9, 19, false}, {10, 0, true},  {200, 50, true},
  };
  for (const auto& test : cases) {
    const Bytes message = BuildPeerMessage(PeerMsgId{test.id}, Bytes(test.payload_size));
    EXPECT_EQ(ParsePeerMessage(message).has_value(), test.is_valid) << HexLower(message);
  }
}

TEST(PeerWire, ReadsAVersionOnlyFromFourDigits) {
  const auto version = [](std::string_view id) { return PeerIdVersion(ByteReader{AsBytes(id)}.Array<20>()); };
  EXPECT_EQ(version("NuvP0063123456789012"), 63);
  EXPECT_EQ(version("NuvP006x123456789012"), 0);
}

TEST(PeerFramer, GivesTheSameMessagesHoweverTheBytesCome) {
  const std::vector<Bytes> messages = {
      BuildPeerHandshake({}),
      BuildPeerMessage(PEER_MSG_BITFIELD, RandomBytes(14)),
      BuildPeerMessage(PEER_MSG_META_RSP, RandomBytes(PeerFramer::kMaxMessageSize - 5)),
      BuildPeerSliceMessage(PEER_MSG_REQUEST, {1, 2, 3}),
      BuildPeerPiece(1, 2, RandomBytes(70000)),
      BuildPeerMessage(PEER_MSG_BITFIELD, RandomBytes(1)),
      FromHex("00000000"),
  };
  ByteWriter stream;
  for (const Bytes& message : messages) stream.Append(Scrambled(message));

  for (const size_t step : {1, 1378, 1000000}) {
    PeerFramer framer{PeerProtocol::Tcp};
    std::vector<Bytes> framed;
    for (ByteSpan rest = stream.View(); !rest.empty();) {
      const size_t taken = framer.Append(rest.first(std::min(step, rest.size())));
      ASSERT_GT(taken, 0u);
      rest = rest.subspan(taken);
      for (auto frame = framer.Next(true); frame.kind != Kind::Incomplete; frame = framer.Next(true)) {
        ASSERT_NE(frame.kind, Kind::Broken);
        framed.push_back(ToBytes(frame.bytes));
      }
    }
    EXPECT_TRUE(framed == messages) << step;
  }
}

TEST(PeerFramer, RefusesALengthThatCannotFit) {
  for (const PeerProtocol protocol : {PeerProtocol::Tcp, PeerProtocol::Utp}) {
    for (const char* length : {"0001fffd", "7fffffff", "80000000", "fffffffc", "ffffffff"}) {
      PeerFramer framer = AfterHandshake(protocol);
      framer.Append(FromHex(length));
      EXPECT_EQ(framer.Next(false).kind, Kind::Broken) << length;
    }
  }
}

TEST(PeerFramer, KnowsAHandshakeByItsFirstByte) {
  const auto first_frame = [](PeerProtocol protocol, ByteSpan bytes) {
    PeerFramer framer{protocol};
    framer.Append(bytes);
    return framer.Next(protocol == PeerProtocol::Tcp).kind;
  };
  EXPECT_EQ(first_frame(PeerProtocol::Tcp, Bytes(68, 19)), Kind::Handshake);
  EXPECT_EQ(first_frame(PeerProtocol::Tcp, Bytes(67, 19)), Kind::Incomplete);
  EXPECT_EQ(first_frame(PeerProtocol::Tcp, Bytes(68, 'G')), Kind::Broken);
  EXPECT_EQ(first_frame(PeerProtocol::Utp, Bytes(67, 19)), Kind::Broken);
  EXPECT_EQ(first_frame(PeerProtocol::Utp, Scrambled(BuildPeerHandshake({}))), Kind::Incomplete);
}

}  // namespace
