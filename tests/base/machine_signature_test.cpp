#include "base/sign/machine_signature.h"

#include "base/machine/cert_machine_id.h"
#include "common/encoding.h"
#include "common/files.h"
#include "common/registry.h"
#include "tests/base/base_support.h"

namespace {

constexpr wchar_t kKeyPath[] = L"SOFTWARE\\NuvMachineSignature";

class TrustRecord : public testing::Test {
 protected:
  void SetUp() override {
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kKeyPath);
    ASSERT_TRUE(sign_.Init());
  }

  bool Issue(KwMachineSignatureRecord record, int key = 3) {
    return sign_.IssueMachineSignature(record, SignerWithKey(key));
  }

  static void Overwrite(const wchar_t* name, DWORD type, ByteSpan data) {
    EXPECT_TRUE(WriteValue(CreateKey(HKEY_LOCAL_MACHINE, kKeyPath).Get(), name, type, data));
  }

  static Bytes Utf16(std::string_view text) {
    ByteWriter units;
    for (const char c : text) units.U16Le(c);
    return units.U16Le(0).Take();
  }

  CKwNewSign sign_;
};

TEST_F(TrustRecord, AMachineBoundSignaturePassesOnlyWithAValidRecord) {
  const std::wstring path = SampleProgram();
  KwSignInfo info{.kind = KwSignKind::MachineBound, .signer = L"Test lab"};
  ASSERT_TRUE(sign_.SignFile(path.c_str(), info, SignerWithKey(2)));
  EXPECT_EQ(StatusOf(path), KwSignStatus::Unsigned);

  KwSignStatus status;
  const UniqueFile file = OpenForReading(path);
  EXPECT_TRUE(sign_.CheckFileUngated(path.c_str(), &status) && status == KwSignStatus::Valid);
  EXPECT_TRUE(sign_.CheckFileUngatedA(ToAnsi(path).c_str(), &status) && status == KwSignStatus::Valid);
  EXPECT_TRUE(sign_.CheckHandleUngated(file.Get(), &status) && status == KwSignStatus::Valid);
  EXPECT_TRUE(sign_.CheckFileA(ToAnsi(path).c_str(), &status) && status == KwSignStatus::Unsigned);
  EXPECT_TRUE(sign_.CheckHandle(file.Get(), &status) && status == KwSignStatus::Unsigned);

  ASSERT_TRUE(Issue({.expiration_date = L"2001-1-1"}));
  EXPECT_EQ(sign_.CheckMachineSignature(), KwSignStatus::Expired);
  EXPECT_EQ(StatusOf(path), KwSignStatus::Unsigned);
  ASSERT_TRUE(Issue({}, 2));
  EXPECT_EQ(sign_.CheckMachineSignature(), KwSignStatus::Invalid);
  EXPECT_EQ(StatusOf(path), KwSignStatus::Unsigned);
  ASSERT_TRUE(Issue({}));
  EXPECT_EQ(StatusOf(path), KwSignStatus::Valid);
}

TEST_F(TrustRecord, TheRecordOpensTheGateForKeyTwoAlone) {
  ASSERT_TRUE(Issue({}));
  const std::wstring path = SampleProgram();
  KwSignInfo info{.kind = KwSignKind::MachineBound, .signer = L"Test lab"};
  ASSERT_TRUE(sign_.SignFile(path.c_str(), info, SignerWithKey(3)));
  EXPECT_EQ(StatusOf(path), KwSignStatus::Invalid);
}

TEST_F(TrustRecord, SignsTheTextsAndThisMachinesIdentity) {
  ASSERT_TRUE(Issue({L"Op", L"2020-1-2", L"9999-1-2 3:4:5"}));
  KwMachineSignatureRecord record;
  ASSERT_EQ(sign_.CheckMachineSignature(&record), KwSignStatus::Valid);
  EXPECT_STREQ(record.operator_name, L"Op");

  char identity[200];
  ASSERT_GT(KwCertMachineIdString(identity), 0);
  ByteWriter content;
  content.Append(FromHex("0a000a00")).Append(Utf16("Op")).Append(FromHex("0b001600")).Append(Utf16("2020-1-2"));
  content.Append(FromHex("0c002200")).Append(Utf16("9999-1-2 3:4:5"));
  content.Append(FromHex("0e001400")).Append(Md5Core::Of(AsBytes(identity)));
  const auto stored = ReadValue(OpenKey(HKEY_LOCAL_MACHINE, kKeyPath).Get(), L"SignData");
  ASSERT_TRUE(stored);
  EXPECT_EQ(RsaVerifyDigest(Md5Core::Of(content.View()), stored->data, PrivateKey(3).public_key), RsaVerdict::Match);
}

TEST_F(TrustRecord, AnotherMachinesRecordDoesNotVerify) {
  uint32_t length = 0;
  const uint8_t* block = sign_.BuildMachineSignature({.machine_id_digest = {1, 2, 3}}, SignerWithKey(3), length);
  ASSERT_NE(block, nullptr);
  EXPECT_FALSE(KwStoreMachineSignature({block, 20}));
  EXPECT_EQ(LastError(), "没有包含签名信息(APP:1)");
  ASSERT_TRUE(KwStoreMachineSignature({block, length}));
  EXPECT_EQ(sign_.CheckMachineSignature(), KwSignStatus::Invalid);
}

TEST_F(TrustRecord, ChangedValuesSpoilIt) {
  const std::tuple<const wchar_t*, DWORD, Bytes, KwSignStatus> cases[] = {
      {L"ExpirationDate", REG_SZ, Utf16("9999-1-1"), KwSignStatus::Invalid},
      {L"ExpirationDate", REG_SZ, Utf16("2020/1/1"), KwSignStatus::Invalid},
      {L"ExpirationDate", REG_SZ, Utf16(std::string(600, '9')), KwSignStatus::Invalid},
      {L"IssueDate", REG_EXPAND_SZ, Utf16("2020-1-1"), KwSignStatus::Unsigned},
      {L"Operator", REG_SZ, Utf16(std::string(511, 'x')), KwSignStatus::Unsigned},
      {L"Operator", REG_SZ, Bytes(1023, 'x'), KwSignStatus::Unsigned},
      {L"Operator", REG_SZ, FromHex("4f007000 ff"), KwSignStatus::Expired},
      {L"SignData", REG_SZ, Utf16("text"), KwSignStatus::Unsigned},
      {L"SignData", REG_BINARY, {}, KwSignStatus::Invalid},
  };
  for (const auto& [name, type, data, status] : cases) {
    ASSERT_TRUE(Issue({L"Op", L"2000-1-1", L"2001-1-1"}));
    Overwrite(name, type, data);
    EXPECT_EQ(KwCheckMachineSignature(nullptr, nullptr), status) << ToUtf8(name) << " of " << data.size() << " bytes";
  }
}

TEST_F(TrustRecord, IssuesNothingThatTheCheckCouldNotRead) {
  // With its terminator and the signature, the longest text leaves two of the check's 1024 bytes free.
  ASSERT_TRUE(Issue({std::wstring(446, L'x').c_str()}));
  EXPECT_FALSE(Issue({std::wstring(447, L'x').c_str()}));
  EXPECT_EQ(LastError(), "签名信息长度超过签名缓冲区(APP:5)");
  EXPECT_FALSE(Issue({.issue_date = L"yesterday"}));
  EXPECT_EQ(LastError(), "签发日期格式无效(APP:1)");
  EXPECT_FALSE(Issue({.expiration_date = L"2030-1-1 12:00"}));
  EXPECT_EQ(LastError(), "过期日期格式无效(APP:1)");
  EXPECT_EQ(sign_.CheckMachineSignature(), KwSignStatus::Valid);
}

TEST_F(TrustRecord, DatesAreLocalTime) {
  TIME_ZONE_INFORMATION zone;
  const bool summer = GetTimeZoneInformation(&zone) == TIME_ZONE_ID_DAYLIGHT;
  const int64_t bias_seconds = (zone.Bias + (summer ? zone.DaylightBias : zone.StandardBias)) * 60;
  uint64_t time = 0;
  ASSERT_TRUE(KwParseDate(L"1970-01-01 0:01:02", time));
  EXPECT_EQ(time, (11644473600ull + 62 + bias_seconds) * 10'000'000);
  for (const wchar_t* text : {L"", L"2020-1", L"2020-13-1", L"2021-4-31", L"67556-1-1", L"2020-1-1 24:0:0"}) {
    EXPECT_FALSE(KwParseDate(text, time)) << ToUtf8(text);
  }
}

}  // namespace
