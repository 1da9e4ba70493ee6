#include "common/format.h"
#include "common/text.h"
#include "engine/peer/nat/stun_client.h"
#include "tests/support/test_support.h"

namespace {

const std::string kId = "0102030405060708090a0b0c0d0e0f10";

std::optional<StunMessage> ParseAttributes(const std::string& hex) {
  return StunParseMessage(FromHex(Format("0101%04x", hex.size() / 2) + kId + hex));
}

}  // namespace

TEST(Stun, ClassifiesEveryKindOfNat) {
  using enum StunTest;
  const struct {
    StunFindings findings;
    bool address_is_local;
    NatType type;
  } cases[] = {
      {{{Plain, ChangeIp}}, true, NatType::Open},
      {{{Plain, ChangePort, SecondServer}, true}, true, NatType::SymFirewall},
      {{{Plain, ChangeIp}}, false, NatType::Cone},
      {{{Plain, ChangePort, SecondServer}, true}, false, NatType::Restricted},
      {{{Plain, SecondServer, Hairpin}, true}, false, NatType::PortRestricted},
      {{{Plain, ChangePort, SecondServer}, false}, false, NatType::Sym},
      {{{Plain}}, false, NatType::Sym},
      {{{ChangeIp, ChangePort}}, true, NatType::Blocked},
  };
  for (const auto& c : cases) EXPECT_EQ(CStunClient::ComputeNatClass(c.findings, c.address_is_local), c.type);
}

TEST(Stun, EncodesRequests) {
  StunMessage request{.type = kStunBindingRequest, .id = ByteReader{FromHex(kId)}.Array<16>(), .change_request = 4};
  EXPECT_EQ(HexLower(StunEncodeMessage(request)), "00010008" + kId + "0003000400000004");
  request.username = "user";
  EXPECT_EQ(HexLower(StunEncodeMessage(request, "secret")), "00010028" + kId + "0003000400000004" + "0006000475736572" +
                                                                "00080014" + HexLower(AsBytes("hmac-not-implemented")));
}

TEST(Stun, ReadsAnAnswerOfCoturn) {
  const std::optional<StunMessage> answer = ParseAttributes(
      "000100080001d5fdc633640c0004000800010d96c633640a0005000800010d97c633640b"
      "80220018436f7475726e2d342e362e312027476f7273742700000000");
  ASSERT_TRUE(answer);
  EXPECT_EQ(HexLower(answer->id), kId);
  EXPECT_EQ(answer->mapped_address, (StunAddress{0xC633640C, 54781}));
  EXPECT_EQ(answer->source_address, (StunAddress{0xC633640A, 3478}));
  EXPECT_EQ(answer->changed_address, (StunAddress{0xC633640B, 3479}));
}

TEST(Stun, RefusesMalformedMessages) {
  const auto zeros = [](int count) { return std::string(2 * count, '0'); };
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"00210000", true},
      {"80000001ff", true},
      {"7fff0000", false},
      {"000100080002d5fdc633640c", false},
      {"000100070001d5fdc63364", false},
      {"000100090001d5fdc633640c00", false},
      {"000300020004", false},
      {"00060003616263", false},
      {"000700fc" + zeros(252), true},
      {"00220100" + zeros(256), false},
      {"00080013" + zeros(19), false},
      {"00090105" + zeros(261), true},
      {"00090106" + zeros(262), false},
      {"000900020000", false},
      {"000a0010" + zeros(16), true},
      {"000a0014" + zeros(20), false},
      {"000a000100", false},
  };
  for (const auto& [hex, valid] : cases) EXPECT_EQ(ParseAttributes(hex).has_value(), valid) << hex;
  EXPECT_FALSE(StunParseMessage(Bytes(19)));
  EXPECT_FALSE(StunParseMessage(Bytes(21)));
  // An attribute that runs past the end is not read.
  EXPECT_FALSE(ParseAttributes("000100080001d5fd").value().mapped_address);
}

TEST(Stun, TakesThePortFromTheServersName) {
  const std::pair<const char*, int> cases[] = {
      {"stun.test", 3478}, {"stun.test:19302", 19302}, {"stun.test:", 3478}, {"stun.test:1x", 3478}, {"a:70000", 3478}};
  for (const auto& [name, port] : cases) EXPECT_EQ(StunParseHostPort(name), port) << name;
}
