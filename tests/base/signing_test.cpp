#include "base/image/kw_image_hlp.h"
#include "base/sign/image_digest.h"
#include "base/sign/kw_check_certificate.h"
#include "base/system/clock.h"
#include "base/system/wrappers.h"
#include "common/encoding.h"
#include "common/files.h"
#include "tests/base/base_support.h"

namespace {

const Bytes kForeignEntry = FromHex("0d000000 0002 0200 0102030405");

class Signing : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sign_.Init()); }

  bool Sign(const KwSigner& signer = SignerWithKey(1)) { return sign_.SignFile(path_.c_str(), info_, signer); }

  bool SignInTwoSteps() {
    uint32_t length = 0;
    const uint8_t* prepared = sign_.PrepareSignature(path_.c_str(), info_, length);
    if (!prepared) return false;
    Bytes block{prepared, prepared + length};
    return KwCompleteSignature(block, &PrivateKey(1), sizeof(RsaPrivateKeyRecord)) &&
           sign_.AddCertificateFile(path_.c_str(), block);
  }

  void Append(ByteSpan tail) { WriteTestFile(path_, ByteWriter{}.Append(ReadTestFile(path_)).Append(tail).View()); }

  std::vector<uint16_t> EntryTypes() {
    const UniqueFile file = OpenForReading(path_);
    std::vector<uint16_t> types;
    if (const auto image = KwImageLoad(file.Get(), KwResourceLookup::Off)) {
      for (const KwCertificateEntry& entry : image->Entries()) types.push_back(entry.type);
    }
    return types;
  }

  CKwNewSign sign_;
  KwSignInfo info_{.kind = KwSignKind::Standard, .signer = L"Maker"};
  std::wstring path_ = SampleProgram();
};

int SignThroughService(uint8_t* signature, uint32_t* length, const uint8_t* digest, uint32_t digest_length, void* key) {
  return KwRsaPrivateEncrypt({signature, *length}, *length, {digest, digest_length},
                             *static_cast<const RsaPrivateKeyRecord*>(key));
}

template <int kAnswer, uint32_t kLength>
int Report(uint8_t*, uint32_t* length, const uint8_t*, uint32_t, void*) {
  *length = kLength;
  return kAnswer;
}

TEST_F(Signing, TheCheckGivesBackWhatWasSigned) {
  const uint64_t start = KwCurrentTime();
  info_ = {
      .kind = KwSignKind::Alternate, .texts = {L"产品", nullptr, L""}, .signer = L"Maker", .expiry_time = start * 2};
  RsaPrivateKeyRecord key = PrivateKey(1);
  ASSERT_TRUE(Sign({.callback = SignThroughService, .user_data = &key})) << LastError();

  KwSignStatus status;
  KwCheckResult result;
  ASSERT_TRUE(sign_.CheckFile(path_.c_str(), &status, &result));
  EXPECT_EQ(status, KwSignStatus::Valid);
  EXPECT_EQ(result.kind, KwSignKind::Alternate);
  EXPECT_STREQ(result.texts[0], L"产品");
  EXPECT_EQ(result.texts[1], nullptr);
  EXPECT_STREQ(result.texts[2], L"");
  EXPECT_STREQ(result.signer, L"Maker");
  EXPECT_GE(result.sign_time, start);
  EXPECT_EQ(result.expiry_time, start * 2);

  // The texts of a result lie in the very buffer in which the next block is built.
  result.texts[0] = L"a longer text, which moves the others";
  ASSERT_TRUE(sign_.SignFile(path_.c_str(), result, SignerWithKey(1)));
  ASSERT_TRUE(sign_.CheckFile(path_.c_str(), nullptr, &result));
  EXPECT_STREQ(result.signer, L"Maker");
}

TEST_F(Signing, SigningAgainVerifiesWhateverTheFileLooksLike) {
  for (const bool two_steps : {false, true}) {
    for (const bool foreign_entry : {false, true}) {
      for (const size_t tail : {0, 5, 70001}) {
        SCOPED_TRACE(Format("two steps %d, foreign entry %d, tail %d", two_steps, foreign_entry, tail));
        path_ = SampleProgram(AsBytes("odd"));
        if (foreign_entry) {
          ASSERT_TRUE(sign_.AddCertificateFile(path_.c_str(), kForeignEntry));
        }
        const Bytes after_table = RandomBytes(tail);
        for (const ByteSpan appended : {ByteSpan{}, ByteSpan{after_table}}) {
          Append(appended);
          ASSERT_TRUE(two_steps ? SignInTwoSteps() : Sign()) << LastError();
          EXPECT_EQ(StatusOf(path_), KwSignStatus::Valid);
        }
        EXPECT_EQ(EntryTypes(), (foreign_entry ? std::vector<uint16_t>{2, 0xF000} : std::vector<uint16_t>{0xF000}));
        EXPECT_NE(AsText(ReadTestFile(path_)).find(AsText(after_table)), std::string_view::npos);
      }
    }
  }
}

TEST_F(Signing, AFailureLeavesTheOldSignature) {
  ASSERT_TRUE(Sign());
  const Bytes before = ReadTestFile(path_);
  const RsaPrivateKeyRecord blank_key{};
  RsaPrivateKeyRecord damaged_key = PrivateKey(1);
  damaged_key.q_exponent[40] ^= 1;
  const std::wstring long_text(4100, L'x');

  const KwSignInfo good = info_;
  const KwSigner key = SignerWithKey(1);
  const std::tuple<KwSignInfo, KwSigner, std::string> cases[] = {
      {good, {key.key, 704}, "签名使用的私钥无效(APP:3)"},
      {good, {}, "签名使用的私钥无效(APP:3)"},
      {good, {&blank_key, 706}, "散列签名失败(APP:11)"},
      {good, {&damaged_key, 706}, "散列签名失败(APP:11)"},
      {good, {.callback = Report<0, 128>}, "散列签名失败(APP:11)"},
      {good, {.callback = Report<1, 0>}, "散列签名失败(APP:11)"},
      {good, {.callback = Report<1, 130>}, "签名长度超过了预留缓冲区长度(130)(APP:5)"},
      {{.kind = KwSignKind::Standard}, key, "签名人信息不能为NULL(APP:3)"},
      {{.kind = KwSignKind::Resource, .signer = L"x"}, key, "签名类型不正确(APP:3)"},
      {{.signer = long_text.c_str()}, key, "签名信息长度超过签名缓冲区(APP:5)"},
  };
  for (const auto& [info, signer, error] : cases) {
    info_ = info;
    EXPECT_FALSE(Sign(signer));
    EXPECT_EQ(LastError(), error);
  }
  EXPECT_FALSE(sign_.AddCertificateFile(path_.c_str(), FromHex("ff000000 0001 00f0")));
  EXPECT_FALSE(sign_.AddCertificateFile(path_.c_str(), FromHex("00000000 0001 00f0")));
  sign_.Release();
  info_ = good;
  EXPECT_FALSE(Sign());
  EXPECT_EQ(LastError(), "CKwNewSign对象没有初始化或初始化失败(APP:4)");
  EXPECT_TRUE(ReadTestFile(path_) == before);
}

TEST_F(Signing, RefusesAFileThatCouldNeverVerify) {
  EXPECT_TRUE(sign_.TestFile(path_.c_str()));
  Bytes cut = ReadTestFile(path_);
  cut.resize(cut.size() - 100);
  WriteTestFile(path_, cut);

  EXPECT_FALSE(sign_.TestFileA(ToAnsi(path_).c_str()));
  EXPECT_FALSE(SignInTwoSteps());
  EXPECT_FALSE(Sign());
  EXPECT_EQ(LastError(), "文件缺失(APP:1)");
  EXPECT_TRUE(ReadTestFile(path_) == cut);
}

TEST_F(Signing, ABlockIsCompletedOnlyOnce) {
  uint32_t length = 0;
  uint8_t* block = sign_.PrepareSignature(path_.c_str(), info_, length);
  ASSERT_NE(block, nullptr);
  const Md5Digest digest = ByteReader{{block, length}}.Skip(12).Array<16>();
  EXPECT_FALSE(KwCompleteSignature({block, length - 1}, &PrivateKey(1), 706));
  EXPECT_EQ(LastError(), "签名长度不匹配(APP:1)");
  EXPECT_TRUE(KwCompleteSignature({block, length}, &PrivateKey(1), 706));
  EXPECT_FALSE(KwCompleteSignature({block, length}, &PrivateKey(1), 706));

  EXPECT_TRUE(KwVerifyDigestSignature(digest, {block + 12, 128}));
  EXPECT_FALSE(KwVerifyMachineBoundDigestSignature(digest, {block + 12, 128}));
}

TEST_F(Signing, AShortSignatureLeavesNoGap) {
  // With an exponent of 1 the padded digest is its own signature.
  RsaPublicKeyRecord key{.bits = 512};
  std::fill(key.modulus.begin() + 64, key.modulus.end(), 0xFF);
  key.exponent.back() = 1;
  const auto pad = [](uint8_t* signature, uint32_t* length, const uint8_t* digest, uint32_t, void*) {
    const Bytes block = ByteWriter{}.U16Be(1).Append(Bytes(45, 0xFF)).U8(0).Append({digest, 16}).Take();
    *length = std::ranges::copy(block, signature).out - signature;
    return 1;
  };
  const size_t size = ReadTestFile(path_).size();
  ASSERT_TRUE(Sign({.callback = pad}));
  EXPECT_EQ(ReadTestFile(path_).size(), size + 8 + 68 + 16 + 12);

  KwSignStatus status;
  ASSERT_TRUE(sign_.CheckFileEx(path_.c_str(), &status, nullptr, KwMachineGate::On, {.standard = &key}));
  EXPECT_EQ(status, KwSignStatus::Valid);
  EXPECT_EQ(StatusOf(path_), KwSignStatus::Invalid);
}

TEST_F(Signing, RemovingTakesOnlyTheOwnEntries) {
  ASSERT_TRUE(sign_.AddCertificateFile(path_.c_str(), kForeignEntry));
  const Bytes with_foreign_entry = ReadTestFile(path_);
  ASSERT_TRUE(Sign());
  ASSERT_TRUE(sign_.RemoveSignature(path_.c_str()));
  EXPECT_TRUE(ReadTestFile(path_) == with_foreign_entry);
  EXPECT_EQ(StatusOf(path_), KwSignStatus::Unsigned);
}

TEST_F(Signing, EntriesKeepTheirIndexesWhileOthersAreDeleted) {
  const Bytes own_entry = FromHex("09000000 0001 00f0 aa");
  UniqueFile file;
  ASSERT_TRUE(KwOpenFileW(file, path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0));
  const auto image = KwImageLoad(file.Get(), KwResourceLookup::Off);
  uint16_t index = 0;
  for (const Bytes& entry : {own_entry, kForeignEntry, own_entry}) {
    ASSERT_TRUE(KwImageAddCertificate(*image, entry, index));
  }
  ASSERT_TRUE(KwImageDeleteCertificate(*image, 0));
  EXPECT_FALSE(KwImageDeleteCertificate(*image, 0));
  EXPECT_EQ(LastError(), "没有找到指定要删除的签名(APP:2)");

  Bytes read(kForeignEntry.size());
  uint32_t count = 0;
  ASSERT_TRUE(KwImageReadCertificate(*image, 1, read, count));
  EXPECT_EQ(read, kForeignEntry);
  EXPECT_EQ(count, 16u);
  KwCertificateHeader header;
  ASSERT_TRUE(KwImageGetCertificateHeader(*image, 2, header));
  EXPECT_EQ(header.length, 9u);
  EXPECT_FALSE(KwImageListCertificates(*image, kKwAnyCertificateType, {&index, 1}, count));
  EXPECT_EQ(LastError(), "索引数组长度不足: 1(APP:14)");
  EXPECT_FALSE(KwImageDigest(
      *image, [](ByteSpan) { return false; }, nullptr, nullptr));
  EXPECT_EQ(LastError(), "签名计算被终止(APP:17)");
}

TEST_F(Signing, AFileOpenForWritingIsNotChecked) {
  ASSERT_TRUE(Sign());
  EXPECT_TRUE(KwIsFileSignedA(ToAnsi(path_).c_str()));
  UniqueFile writer;
  ASSERT_TRUE(KwOpenFileW(writer, path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE));

  EXPECT_FALSE(KwIsFileSignedW(path_.c_str()));
  EXPECT_TRUE(LastError().starts_with("CreateFile()失败--")) << LastError();
  EXPECT_EQ(KwGetLastErrorCode(), ERROR_SHARING_VIOLATION);
  EXPECT_TRUE(KwIsHandleSigned(writer.Get()));
}

TEST_F(Signing, OnlyACheckWithAResultNeedsInit) {
  ASSERT_TRUE(Sign());
  CKwNewSign fresh;
  KwSignStatus status;
  KwCheckResult result;
  EXPECT_TRUE(fresh.CheckFile(path_.c_str(), &status));
  EXPECT_FALSE(fresh.CheckFile(path_.c_str(), &status, &result));
  EXPECT_FALSE(KwIsGenuine(status));
}

}  // namespace
