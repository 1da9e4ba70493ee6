#include "common/text.h"
#include "engine/http/proxy/base64.h"
#include "engine/http/proxy/des.h"
#include "engine/http/proxy/ntlm.h"
#include "engine/http/proxy/stored_password.h"
#include "tests/support/test_support.h"

#include <openssl/des.h>

namespace {

DesBlock OpenSslEncrypt(ByteSpan key, ByteSpan plain) {
  DES_cblock key_block;
  std::ranges::copy(key, key_block);
  DES_key_schedule schedule;
  DES_set_key_unchecked(&key_block, &schedule);
  ByteReader in{plain};
  DES_LONG words[] = {in.U32Le(), in.U32Le()};
  DES_encrypt1(words, &schedule, DES_ENCRYPT);
  return ByteReader{ByteWriter{}.U32Le(words[0]).U32Le(words[1]).View()}.Array<8>();
}

TEST(Des, AgreesWithOpenSsl) {
  const UniqueDesTables tables = DesInit();
  const Bytes random = RandomBytes(16 * 200);
  for (ByteReader in{random}; in.Remaining() > 0;) {
    const DesBlock key = in.Array<8>();
    const DesBlock plain = in.Array<8>();
    DesSetKey(*tables, key);
    const DesBlock cipher = DesEncryptBlock(*tables, plain);
    ASSERT_EQ(cipher, OpenSslEncrypt(key, plain));
    ASSERT_EQ(DesDecryptBlock(*tables, cipher), plain);
  }
}

TEST(StoredPassword, EndsInABlockThatCountsItsBytes) {
  using namespace std::string_literals;
  const std::pair<std::string, std::string> cases[] = {
      {"", std::string(8, '\0')},
      {"1234567", "1234567\7"},
      {"12345678", "12345678"s + std::string(8, '\0')},
      {"123456789", "123456789\0\0\0\0\0\0\1"s},
  };
  for (const auto& [password, padded] : cases) {
    ByteWriter expected;
    // "123abcxz" with 8 added to each byte, modulo 128.
    for (ByteReader in{AsBytes(padded)}; in.Remaining() > 0;) {
      expected.Append(OpenSslEncrypt(FromHex("393a3b696a6b0002"), in.Take(8)));
    }
    EXPECT_EQ(DesEncryptWithKey(AsBytes(password), "123abcxz"), ToBytes(expected.View()));
    EXPECT_EQ(AsText(DesDecryptWithKey(expected.View(), "123abcxz")), password);
  }
}

TEST(StoredPassword, SurvivesTheRegistryAndDamageToIt) {
  const std::wstring hex = EncodeProxyPassword(L"密码;pass word");
  EXPECT_EQ(hex.find_first_not_of(L"0123456789ABCDEF"), hex.npos);
  EXPECT_EQ(DecodeProxyPassword(ToLower(hex)), L"密码;pass word");
  EXPECT_EQ(DecodeProxyPassword(L"ABC"), L"");
  EXPECT_EQ(DecodeProxyPassword(std::wstring(1048, L'A')), std::nullopt);
  EXPECT_EQ(DesInterleave("ace", "bdfgh"), "abcdefgh");
}

TEST(Base64, MatchesRfc4648) {
  const std::pair<std::string, std::string> cases[] = {
      {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xFB\xFF\xFE", "+//+"}};
  for (const auto& [plain, text] : cases) {
    EXPECT_EQ(Base64Encode(AsBytes(plain)), text);
    EXPECT_EQ(AsText(Base64Decode(text)), plain);
    EXPECT_EQ(Base64EncodedLength(plain.size()), static_cast<int>(text.size()));
    EXPECT_TRUE(IsBase64(text));
  }
  EXPECT_TRUE(Base64Decode("Zm9").empty());
  for (const char* text : {"", "Zm9", "Zm9!", "Z===", "Zg==Zg==", "Zm=v"}) EXPECT_FALSE(IsBase64(text)) << text;
}

// The values of [MS-NLMP], section 4.2.
constexpr NtlmChallenge kChallenge = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
constexpr NtlmIdentity kIdentity = {"COMPUTER", "Domain", "User", "Password"};
const std::string kLmResponse = "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13";
const std::string kNtResponse = "67c43011f30298a2ad35ece64f16331c44bdbed927841f94";
const std::string kType2 = Base64Encode(ByteWriter{}.Zeros(24).Append(kChallenge).View());

TEST(Ntlm, BuildsTheMessagesOfVersion1) {
  const auto hex = [](const std::optional<std::string>& base64) { return HexLower(Base64Decode(base64.value_or(""))); };
  EXPECT_EQ(hex(BuildNtlmType1("px", "dom")),
            "4e544c4d535350000100000003b20000"
            "0300030022000000"
            "0200020020000000"
            "7078646f6d");
  EXPECT_EQ(hex(BuildNtlmType3(kType2, kIdentity)),
            "4e544c4d5353500003000000"
            "1800180064000000180018007c000000"
            "0c000c0040000000080008004c0000001000100054000000"
            "000000009400000001820000"
            "44006f006d00610069006e00550073006500720043004f004d0050005500540045005200" +
                kLmResponse + kNtResponse);
  EXPECT_EQ(LmHash("fourteen bytes and more"), LmHash("FOURTEEN BYTES"));
}

TEST(Ntlm, ComputesTheResponsesOfVersion2) {
  NtlmNonce nonce;
  nonce.fill(0xAA);
  const NtlmResponses responses = NtlmV2Response(kIdentity, kChallenge, nonce);
  EXPECT_EQ(HexLower(responses.lm), "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");

  // The published NT response covers another blob than ours, but the key is the published one.
  const Bytes blob = FromHex("01010000000000000090d336b734c301aaaaaaaaaaaaaaaa" + std::string(32, '0'));
  const NtlmHash proof =
      HmacMd5(FromHex("0c868a403bfd7a93a3001ef22ef02e3f"), ByteWriter{}.Append(kChallenge).Append(blob).View());
  EXPECT_EQ(HexLower(responses.nt), HexLower(proof) + HexLower(blob));

  const auto message = BuildNtlmType3(kType2, kIdentity, kAuthTokenLimit, NtlmForm::Raw, NtlmVersion::V2);
  EXPECT_EQ(message.value_or("").size(), 64u + 36 + 24 + 56);
  // RFC 2202, case 6.
  EXPECT_EQ(HexLower(HmacMd5(Bytes(80, 0xAA), AsBytes("Test Using Larger Than Block-Size Key - Hash Key First"))),
            "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd");
}

TEST(Ntlm, BuildsNothingFromBadChallengesOrHugeNames) {
  for (const std::string& challenge :
       {std::string{}, kType2.substr(0, 40), "!" + kType2.substr(1), std::string(4000, 'A')}) {
    EXPECT_FALSE(BuildNtlmType3(challenge, kIdentity));
  }
  const std::string huge(70000, 'x');
  EXPECT_FALSE(BuildNtlmType1(huge, "domain"));
  EXPECT_FALSE(BuildNtlmType3(kType2, {"host", "domain", huge, "password"}));
}

}  // namespace
