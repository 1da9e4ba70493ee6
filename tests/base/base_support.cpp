#include "tests/base/base_support.h"

#include <cstring>
#include <map>

#include "base/sign/kw_check_certificate.h"
#include "common/encoding.h"
#include "common/files.h"

std::wstring BuiltFile(const std::wstring& name) { return JoinPath(FolderOf(ModulePath()), name); }

const RsaPrivateKeyRecord& PrivateKey(int number) {
  static std::map<int, RsaPrivateKeyRecord> keys;
  const auto [place, is_new] = keys.try_emplace(number);
  if (is_new) {
    const Bytes record = ReadTestFile(BuiltFile(Format(L"..\\..\\keys\\key%d.private", number)));
    EXPECT_EQ(record.size(), sizeof(RsaPrivateKeyRecord));
    std::memcpy(&place->second, record.data(), std::min(record.size(), sizeof(RsaPrivateKeyRecord)));
  }
  return place->second;
}

KwSigner SignerWithKey(int number) { return {&PrivateKey(number), sizeof(RsaPrivateKeyRecord)}; }

std::wstring SampleProgram(ByteSpan overlay) {
  const Bytes program = ReadTestFile(BuiltFile(L"signature_sample.exe"));
  const std::wstring path = TestPath(L"package.exe");
  WriteTestFile(path, ByteWriter{}.Append(program).Append(overlay).View());
  return path;
}

std::optional<KwSignStatus> StatusOf(const std::wstring& path) {
  KwSignStatus status;
  if (!KwCheckCertificateFileW(path.c_str(), &status)) return std::nullopt;
  return status;
}

std::string LastError() {
  const wchar_t* text = nullptr;
  KwGetLastErrorText(&text);
  return ToUtf8(text);
}
