// The uTP logic without sockets: its datagrams, its timers, and whole streams over a simulated link.
#include "common/text.h"
#include "engine/peer/utp/utp_traversal.h"
#include "tests/engine/peers/simulated_link.h"
#include "tests/support/test_support.h"

namespace {

using Reasons = std::vector<UtpCloseReason>;

UtpTime At(uint32_t ms) { return {ms, ms * uint64_t{1000}}; }

// An accepted connection, talked to by hand. The peer's SYN had the sequence number 1.
struct UtpReceiver : testing::Test {
  UtpReceiver() {
    end.Receive(BuildUtpPacket({.type = UtpPacketType::Syn, .connection_id = 7, .seq_nr = 1}, {}, {}), At(0));
  }

  static Bytes Packet(uint16_t seq_nr, std::string_view payload, UtpPacketType type = UtpPacketType::Data) {
    return BuildUtpPacket({.type = type, .connection_id = 8, .window = 100000, .seq_nr = seq_nr}, {}, AsBytes(payload));
  }

  // What the connection says to a datagram, when given time for a delayed acknowledgement.
  std::vector<Bytes> Answers(ByteSpan datagram) {
    end.outbox.clear();
    end.Receive(datagram, At(now_ms));
    end.connection.OnTick(At(now_ms += 100));
    return end.outbox;
  }

  UtpEnd end{At(0)};
  uint32_t now_ms = 100;
};

TEST(UtpPacket, HasTheAgreedLayout) {
  EXPECT_EQ(UtpChecksum(AsBytes("abc")), 0xCB19D40A);
  EXPECT_EQ(HexLower(BuildUtpReset(0x0102, 0x0304, 0x0506)),
            "0000000000000000"
            "31000102"
            "000000000000000000000000"
            "030405060000");

  const Bytes datagram = FromHex(
      "0000000000000000"
      "01090102"
      "000000030000000400000005"
      "000600070002"
      "0101ee"
      "000405000000"
      "6869");
  const UtpPacket packet = ParseUtpPacket(datagram).value();
  EXPECT_EQ(packet.fault, UtpPacketFault::None);
  EXPECT_EQ(packet.header.window, 5u);
  EXPECT_EQ(packet.header.ack_nr, 7);
  EXPECT_EQ(HexLower(packet.selective_ack.value()), "05000000");
  EXPECT_EQ(AsText(packet.payload), "hi");
}

TEST(UtpPacket, RefusesMalformedDatagrams) {
  const auto fault = [](const char* checksum, const char* extension, const char* length_and_rest) {
    const std::string hex =
        Format("00000000%s21%s0001%s00010001%s", checksum, extension, std::string(24, '0'), length_and_rest);
    return ParseUtpPacket(FromHex(hex)).value().fault;
  };
  EXPECT_EQ(fault("00000000", "00", "0002aa"), UtpPacketFault::PayloadLength);
  EXPECT_EQ(fault("00000001", "00", "0000"), UtpPacketFault::Checksum);
  EXPECT_EQ(fault("00000000", "01",
                  "0000"
                  "000800000000"),
            UtpPacketFault::ExtensionCut);
  EXPECT_EQ(fault("00000000", "09",
                  "0000"
                  "0900"),
            UtpPacketFault::ExtensionCut);
  EXPECT_EQ(fault("00000000", "02",
                  "0000"
                  "0001aa"),
            UtpPacketFault::FeaturesLength);
  EXPECT_EQ(fault("00000000", "03",
                  "0000"
                  "0001aa"),
            UtpPacketFault::IdentityLength);

  Bytes datagram = BuildUtpReset(1, 1, 1);
  EXPECT_FALSE(ParseUtpPacket(ByteSpan{datagram}.first(29)));
  datagram[8] = 0x32;
  EXPECT_FALSE(ParseUtpPacket(datagram));
}

TEST_F(UtpReceiver, HoldsEarlyPacketsAndNamesThemInItsAcknowledgement) {
  EXPECT_EQ(end.outbox.at(0).size(), 40u);

  Answers(Packet(3, "b"));
  const Bytes with_mask = Answers(Packet(5, "d")).at(0);
  EXPECT_EQ(ParseUtpPacket(with_mask)->header.ack_nr, 1);
  EXPECT_EQ(HexLower(ParseUtpPacket(with_mask)->selective_ack.value()), "05000000");

  EXPECT_TRUE(Answers(Packet(5, "X")).empty());
  EXPECT_EQ(end.connection.Stats().duplicates, 1u);
  EXPECT_TRUE(Answers(Packet(1 + 512, "too far ahead")).empty());

  Answers(Packet(2, "a"));
  const Bytes plain = Answers(Packet(4, "c")).at(0);
  EXPECT_EQ(plain.size(), 30u);
  EXPECT_EQ(ParseUtpPacket(plain)->header.ack_nr, 5);
  EXPECT_EQ(Answers(Packet(2, "X")).size(), 1u) << "a repeated packet means that the acknowledgement was lost";
  EXPECT_EQ(AsText(end.received), "abcd");
}

TEST_F(UtpReceiver, DeliversTheFinsPayloadAndCloses) {
  const std::vector<Bytes> answers = Answers(Packet(2, "bye", UtpPacketType::Fin));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(ParseUtpPacket(answers[0])->header.ack_nr, 2);
  EXPECT_EQ(ParseUtpPacket(answers[1])->header.type, UtpPacketType::Fin);
  EXPECT_TRUE(Answers(Packet(3, "late")).empty());
  EXPECT_EQ(AsText(end.received), "bye");
  EXPECT_EQ(end.closes, Reasons{UtpCloseReason::Closed});
}

TEST_F(UtpReceiver, SendsItsFinEvenWithoutQuota) {
  end.connection.CloseWithReason(UtpCloseReason::Closed, At(0));
  EXPECT_EQ(ParseUtpPacket(end.outbox.at(1))->header.type, UtpPacketType::Fin);
}

TEST_F(UtpReceiver, ClosesInsteadOfAcknowledgingWhatItCannotTake) {
  end.takes_data = false;
  EXPECT_EQ(ParseUtpPacket(Answers(Packet(2, "a")).at(0))->header.ack_nr, 1);
  EXPECT_EQ(end.closes, Reasons{UtpCloseReason::Closed});
}

TEST_F(UtpReceiver, ClosesOnABadExtension) {
  Answers(
      BuildUtpPacket({.type = UtpPacketType::State, .first_extension = UtpExtension::Features}, AsBytes("short"), {}));
  EXPECT_EQ(end.closes, Reasons{UtpCloseReason::BadExtension});
}

TEST_F(UtpReceiver, ShutsItsWindowWhileReadingIsHeldBack) {
  end.download_limit = 50000;
  end.holds_back = true;
  EXPECT_EQ(ParseUtpPacket(Answers(Packet(2, "a")).at(0))->header.window, 0u);
  end.holds_back = false;
  end.connection.OnTick(At(now_ms));
  EXPECT_EQ(ParseUtpPacket(end.outbox.at(1))->header.window, 50000u);
}

TEST_F(UtpReceiver, KeepsAQuietConnectionAlive) {
  end.connection.OnTick(At(29999));
  EXPECT_EQ(end.outbox.size(), 1u);
  end.connection.OnTick(At(30000));
  EXPECT_EQ(ParseUtpPacket(end.outbox.at(1))->header.ack_nr, 0);
}

TEST_F(UtpReceiver, KeepsItsTimeoutWhenTheMicrosecondsStepBack) {
  end.connection.Send(AsBytes("a"), {.ms = 10, .us = 2000000});
  end.Receive(BuildUtpPacket({.type = UtpPacketType::State, .window = 100000, .seq_nr = 2, .ack_nr = 1}, {}, {}),
              At(20));
  end.connection.Send(AsBytes("lost"), At(20));
  end.connection.OnTick(At(20 + UtpSettings{}.min_rto_ms - 1));
  EXPECT_EQ(end.connection.Stats().resent, 0u);
  end.connection.OnTick(At(20 + UtpSettings{}.min_rto_ms));
  EXPECT_EQ(end.connection.Stats().resent, 4u);
}

TEST(UtpConnect, RepeatsTheSynAtGrowingIntervalsAndGivesUp) {
  UtpEnd end{At(0)};
  end.connection.SendSyn({}, At(0));
  EXPECT_EQ(end.outbox.at(0).size(), 72u);
  std::vector<uint32_t> repeats;
  uint32_t now_ms = 0;
  while (end.closes.empty() && now_ms < 300000) {
    end.outbox.clear();
    end.connection.OnTick(At(now_ms += 100));
    if (!end.outbox.empty() && end.closes.empty()) repeats.push_back(now_ms);
  }
  ASSERT_EQ(repeats.size(), 13u);
  EXPECT_EQ(std::vector(repeats.begin(), repeats.begin() + 5),
            (std::vector<uint32_t>{1500, 4500, 10500, 18500, 28500}));
  EXPECT_EQ(now_ms - repeats.back(), 28000u);
  EXPECT_EQ(end.closes, Reasons{UtpCloseReason::ConnectTimeout});
}

TEST(UtpConnect, TellsARefusalFromALaterResetAndFromSilence) {
  SimulatedLink refused{{}};
  refused.caller.connection.SendSyn({}, refused.Now());
  refused.caller.Receive(BuildUtpReset(0, 0, 0), refused.Now());
  EXPECT_EQ(refused.caller.closes, Reasons{UtpCloseReason::Refused});

  SimulatedLink link{{}};
  ASSERT_TRUE(link.Connect());
  link.callee.Receive(BuildUtpReset(0, 0, 0), link.Now());
  EXPECT_EQ(link.callee.closes, Reasons{UtpCloseReason::Reset});
  link.caller.connection.Send(AsBytes("anybody?"), link.Now());
  link.RunUntil([&] { return !link.caller.closes.empty(); }, 300000);
  EXPECT_EQ(link.caller.closes, Reasons{UtpCloseReason::Timeout});
}

TEST(UtpStream, ArrivesIntactOverBadLinks) {
  const struct {
    const char* name;
    LinkQuality quality;
    size_t size;
    size_t message_size;
  } cases[] = {
      {"more at once than there are sequence numbers in reach", {}, 1000000, 1000000},
      {"loss", {.loss_percent = 10}, 300000, 16397},
      {"reordering", {.jitter_ms = 40}, 300000, 16397},
      {"duplicates", {.duplicate_percent = 30}, 300000, 16397},
      {"corruption", {.corrupt_percent = 5}, 300000, 16397},
      {"a fast link, slower than the tick", {.delay_ms = 0}, 300000, 16397},
      {"all of it, across the wrap of the sequence numbers",
       {.jitter_ms = 15, .loss_percent = 2, .duplicate_percent = 2, .corrupt_percent = 1},
       70000 * 8,
       8},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    SimulatedLink link{test.quality};
    ASSERT_TRUE(link.Connect());
    const Bytes there = RandomBytes(test.size, 1);
    const Bytes back = RandomBytes(50000, 2);
    for (ByteReader in{there}; in.Remaining() > 0;) {
      link.caller.connection.Send(in.Take(std::min(in.Remaining(), test.message_size)), link.Now());
      while (link.caller.connection.UnacknowledgedBytes() > 40 * test.message_size && link.caller.closes.empty())
        link.Step();
    }
    link.callee.connection.Send(back, link.Now());
    const auto all_acknowledged = [&] {
      return link.caller.connection.UnacknowledgedBytes() + link.callee.connection.UnacknowledgedBytes() == 0;
    };
    EXPECT_TRUE(link.RunUntil(all_acknowledged, 600000));
    EXPECT_TRUE(link.callee.received == there);
    EXPECT_TRUE(link.caller.received == back);
    EXPECT_EQ(link.caller.connects, 1);
  }
}

TEST(UtpStream, RepairsALossBeforeTheTimeout) {
  SimulatedLink link{{}};
  ASSERT_TRUE(link.Connect());
  link.caller.connection.Send(RandomBytes(200000), link.Now());
  ASSERT_TRUE(link.RunUntil([&] { return link.callee.received.size() > 50000 && !link.caller.outbox.empty(); }, 60000));
  const UtpStats before = link.caller.connection.Stats();
  link.caller.outbox.erase(link.caller.outbox.begin());

  ASSERT_TRUE(link.RunUntil([&] { return link.callee.received.size() == 200000; }, 60000));
  EXPECT_GT(link.caller.connection.Stats().fast_resent, 0u);
  EXPECT_EQ(link.caller.connection.Stats().resent, before.resent);
}

TEST(UtpStream, FillsASlowLinkWithoutQueueingMuchBeyondTheDelayTarget) {
  constexpr uint32_t kBytesPerMs = 125;
  SimulatedLink link{{.bytes_per_ms = kBytesPerMs}};
  ASSERT_TRUE(link.Connect());
  link.caller.connection.Send(Bytes(3000000), link.Now());
  uint64_t longest_queue_ms = 0;
  for (int i = 0; i < 20000; ++i) {
    link.Step();
    longest_queue_ms = std::max(longest_queue_ms, link.QueueDelayMs());
  }
  EXPECT_GT(link.callee.received.size(), 20000 * kBytesPerMs * 9 / 10);
  EXPECT_LT(longest_queue_ms, 200u);
}

TEST(UtpCongestion, FollowsTheWindowRules) {
  const auto window_after_ack = [](uint32_t now_ms, uint32_t factor_percent) {
    UtpCongestion congestion{{.window_factor_percent = factor_percent}, At(0)};
    congestion.UpdateWindow(1408, 1000, At(now_ms));
    return congestion.MaxWindow();
  };
  EXPECT_EQ(window_after_ack(300, 100), 1408u + 3000);
  EXPECT_EQ(window_after_ack(301, 100), 1408u + 1500);
  EXPECT_EQ(window_after_ack(301, 200), 1408u + 3000);

  UtpCongestion congestion{{}, At(0)};
  congestion.SetPeerWindow(0, At(0));
  congestion.ProbeZeroWindow(At(14999));
  EXPECT_FALSE(congestion.IsWritable(300, At(14999)));
  congestion.ProbeZeroWindow(At(15000));
  EXPECT_TRUE(congestion.IsWritable(300, At(15000)));

  EXPECT_TRUE(congestion.DecayWindow(At(0)));
  EXPECT_FALSE(congestion.DecayWindow(At(99)));
  EXPECT_EQ(congestion.MaxWindow(), 1098u);
  for (uint32_t i = 1; i < 40; ++i) congestion.DecayWindow(At(i * 100));
  EXPECT_EQ(congestion.MaxWindow(), 10u);
}

TEST(UtpTraversal, ChoosesByBothNatTypes) {
  using enum NatType;
  const struct {
    NatType remote;
    NatType own;
    bool logged_in;
    ConnectMode mode;
  } cases[] = {
      {Open, Sym, false, ConnectMode::SynWithFallback},
      {Cone, Open, false, ConnectMode::SynWithFallback},
      {Restricted, Open, false, ConnectMode::WaitForLogin},
      {SymFirewall, Restricted, true, ConnectMode::PassiveOnly},
      {Blocked, PortRestricted, true, ConnectMode::PassiveAndSyn},
      {Cone, PortRestricted, true, ConnectMode::SynWithFallback},
      {PortRestricted, Cone, true, ConnectMode::PassiveAndSyn},
      {Restricted, Sym, true, ConnectMode::SynOnly},
      {PortRestricted, Open, true, ConnectMode::SynWithFallback},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(ChooseConnectMode(test.remote, test.own, test.logged_in), test.mode) << &test - cases;
  }
}

TEST(UtpTraversal, GivesUpWhenTheTrackerOrThePeerStaysSilent) {
  using Step = UtpTraversal::Step;
  UtpTraversal unheard{{}};
  uint32_t now_ms = 0;
  for (uint32_t tries = 1; tries <= 4; ++tries) {
    now_ms += unheard.CountTry(0, At(now_ms));
    EXPECT_EQ(unheard.OnTick(false, At(now_ms - 1)), Step::None);
    EXPECT_EQ(unheard.OnTick(false, At(now_ms)), tries < 4 ? Step::SendRequest : Step::GiveUp);
  }
  EXPECT_EQ(now_ms, 25000u);

  UtpTraversal acknowledged{{}};
  acknowledged.CountTry(0, At(0));
  acknowledged.OnRequestSent(72);
  EXPECT_FALSE(acknowledged.OnRequestAcked(73, At(0)));
  EXPECT_TRUE(acknowledged.OnRequestAcked(72, At(0)));
  EXPECT_EQ(acknowledged.OnTick(false, At(29999)), Step::None);
  EXPECT_EQ(acknowledged.OnTick(false, At(30000)), Step::GiveUp);
}

}  // namespace
