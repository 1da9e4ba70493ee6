#include "base/crypto/big_num.h"
#include "base/crypto/cert_md5.h"
#include "base/crypto/kw_md5.h"
#include "base/crypto/mid_md5.h"
#include "base/crypto/rsa.h"
#include "common/text.h"
#include "tests/base/base_support.h"

namespace {

BigNum Number(std::string_view hex) { return BigNum::FromBytes(FromHex(hex)); }

// Half digits at the extremes are what makes a division's estimates go wrong.
BigNum AwkwardNumber(size_t size, uint32_t seed) {
  Bytes bytes = RandomBytes(size, seed);
  for (uint8_t& byte : bytes) byte = std::array<uint8_t, 6>{0, 0, 0xFF, 0xFF, 0x80, byte}[byte % 6];
  return BigNum::FromBytes(bytes);
}

Bytes PaddedBlock(uint8_t type, size_t padding_size, uint8_t padding = 0xFF) {
  return ByteWriter{}
      .U16Be(type)
      .Append(Bytes(padding_size, padding))
      .U8(0)
      .Append(Bytes(125 - padding_size, 7))
      .Take();
}

TEST(Md5, AllThreeGiveThePublishedDigest) {
  constexpr char kAbc[] = "900150983cd24fb0d6963f7d28e17f72";
  Md5Digest digest;
  CKwMD5::DigestBuffer(digest, AsBytes("abc"));
  EXPECT_EQ(HexLower(digest), kAbc);
  EXPECT_EQ(HexLower(KwDigestBuffer(AsBytes("abc"))), kAbc);

  MidMD5 mid;
  mid.Init(0);
  mid.Update(AsBytes("abc"));
  EXPECT_EQ(HexLower(mid.Final()), kAbc);
}

TEST(Md5, DigestsFilesOfAnySizeAndNothingElse) {
  const std::wstring path = TestPath(L"file");
  Md5Digest digest;
  EXPECT_FALSE(CKwMD5::DigestFile(path.c_str(), digest));
  EXPECT_EQ(KwGetLastErrorCode(), 2);
  EXPECT_NE(LastError().find("\\file 失败--"), std::string::npos) << LastError();
  EXPECT_FALSE(CKwMD5::DigestFile(L"NUL", digest));
  EXPECT_EQ(LastError(), "指定文件不是一个磁盘文件(APP:1)");

  for (const size_t size : {0, 0x8000, 0x10001}) {
    WriteTestFile(path, RandomBytes(size));
    EXPECT_TRUE(CKwMD5::DigestFile(path.c_str(), digest));
    EXPECT_EQ(digest, Md5Core::Of(RandomBytes(size))) << size;
  }
}

TEST(BigNum, DivisionUndoesMultiplication) {
  for (uint32_t seed = 0; seed < 2000; ++seed) {
    const BigNum dividend = AwkwardNumber(1 + seed % 132, seed);
    const BigNum divisor = AwkwardNumber(1 + seed % 71, ~seed);
    if (divisor.IsZero()) continue;
    const BigNum remainder = dividend % divisor;
    ASSERT_TRUE(remainder < divisor && dividend / divisor * divisor == dividend - remainder) << seed;
  }
}

TEST(BigNum, AgreesWithTheNumbersOfAKey) {
  const RsaPrivateKeyRecord& key = PrivateKey(1);
  const BigNum modulus = BigNum::FromBytes(key.public_key.modulus);
  const BigNum p = BigNum::FromBytes(key.p);
  const BigNum q = BigNum::FromBytes(key.q);
  EXPECT_EQ(p * q, modulus);
  EXPECT_EQ(ModInverse(q, p), BigNum::FromBytes(key.coefficient));
  EXPECT_FALSE(ModInverse(p, modulus));
  EXPECT_EQ(Gcd(modulus, q << 70), q);
  EXPECT_EQ(Number("8000000001") << 36, Number("08000000001000000000"));
  EXPECT_EQ(Number("8000000001") >> 35, Number("10"));
}

TEST(Rsa, PublicDecryptionAcceptsOnlyWellFormedBlocks) {
  const RsaPrivateKeyRecord& key = PrivateKey(1);
  const std::tuple<Bytes, size_t, RsaResult> cases[] = {
      {PaddedBlock(1, 8), 117, RsaResult::Ok},
      {PaddedBlock(1, 7), 128, RsaResult::DataError},
      {PaddedBlock(1, 105), 16, RsaResult::LengthError},
      {PaddedBlock(2, 109), 16, RsaResult::DataError},
      {PaddedBlock(1, 109, 0xFE), 128, RsaResult::DataError},
      {ByteWriter{}.U16Be(1).Append(Bytes(126, 0xFF)).Take(), 128, RsaResult::DataError},
  };
  Bytes block(128);
  uint32_t length = 0;
  for (const auto& [plain, room, result] : cases) {
    ASSERT_EQ(RsaPrivateBlock(block, length, plain, key), RsaResult::Ok);
    Bytes data(room);
    EXPECT_EQ(RsaPublicDecrypt(data, length, block, key.public_key), result) << HexLower(plain);
  }
  EXPECT_EQ(RsaPublicDecrypt(block, length, key.public_key.modulus, key.public_key), RsaResult::DataError);
  EXPECT_EQ(RsaPublicDecrypt(block, length, Bytes(129), key.public_key), RsaResult::LengthError);
  EXPECT_EQ(RsaPublicDecrypt(block, length, Bytes(128), {.bits = 2048}), RsaResult::LengthError);
  EXPECT_EQ(RsaPublicDecrypt(block, length, Bytes(128), {.bits = 1024}), RsaResult::DataError);
}

TEST(Rsa, PrivateOperationsKeepEightBytesOfPadding) {
  const RsaPrivateKeyRecord& key = PrivateKey(1);
  Bytes block(128);
  Bytes plain(128);
  uint32_t length = 0;
  EXPECT_EQ(RsaPrivateEncrypt(block, length, Bytes(118, 7), key), RsaResult::LengthError);
  ASSERT_EQ(RsaPrivateEncrypt(block, length, Bytes(117, 7), key), RsaResult::Ok);
  ASSERT_EQ(RsaPublicBlock(plain, length, block, key.public_key), RsaResult::Ok);
  EXPECT_EQ(plain, PaddedBlock(1, 8));

  for (const size_t padding : {7, 8, 124, 125}) {
    ASSERT_EQ(RsaPublicBlock(block, length, PaddedBlock(2, padding, 0x5A), key.public_key), RsaResult::Ok);
    const bool sound = padding == 8 || padding == 124;
    ASSERT_EQ(RsaPrivateDecrypt(plain, length, block, key), sound ? RsaResult::Ok : RsaResult::DataError) << padding;
    EXPECT_TRUE(!sound || Bytes(plain.begin(), plain.begin() + length) == Bytes(125 - padding, 7));
  }
}

TEST(Rsa, VerifiesADetachedSignature) {
  Bytes data = RandomBytes(1000);
  Bytes signature(128);
  uint32_t length = 0;
  ASSERT_TRUE(KwRsaPrivateEncrypt(signature, length, Md5Core::Of(data), PrivateKey(1)));
  KwSignatureDescriptor descriptor{24, data.data(), data.size(), &PrivateKey(1).public_key, signature.data(), length};
  EXPECT_TRUE(KwVerifyBufferSignature(descriptor));
  descriptor.size = 20;
  EXPECT_FALSE(KwVerifyBufferSignature(descriptor));
  descriptor.size = 24;
  data[500] ^= 1;
  EXPECT_FALSE(KwVerifyBufferSignature(descriptor));
}

}  // namespace
