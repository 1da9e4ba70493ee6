// Signs a PE file in place, for the tests, the demo and whoever holds a deployment's keys.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "base/sign/kw_new_sign.h"
#include "base/sign/machine_signature.h"
#include "common/encoding.h"
#include "common/files.h"

namespace {

constexpr wchar_t kUsage[] =
    L"usage: sign_file FILE PRIVATE_KEY [--kind 0|1|2] [--signer NAME] [--expires \"YYYY-MM-DD[ HH:MM:SS]\"]\n"
    L"Kinds 1 (the default) and 2 take key1.private, kind 0 takes key2.private.";

int Fail(std::wstring_view message) {
  std::fputs((ToUtf8(message) + "\n").c_str(), stderr);
  return 1;
}

bool ApplyOption(std::wstring_view name, const wchar_t* value, KwSignInfo& info) {
  if (name == L"--expires") return KwParseDate(value, info.expiry_time);
  if (name == L"--signer") {
    info.signer = value;
    return true;
  }
  if (name == L"--kind" && value[0] >= L'0' && value[0] <= L'2' && value[1] == L'\0') {
    info.kind = static_cast<KwSignKind>(value[0] - L'0');
    return true;
  }
  return false;
}

std::optional<RsaPrivateKeyRecord> ReadKey(const wchar_t* path) {
  RsaPrivateKeyRecord key;
  const auto bytes = ReadWholeFile(path, sizeof(key));
  if (!bytes || bytes->size() != sizeof(key)) return std::nullopt;
  std::memcpy(&key, bytes->data(), sizeof(key));
  return key;
}

}  // namespace

int wmain(int count, wchar_t** arguments) {
  if (count < 3 || count % 2 == 0) return Fail(kUsage);
  KwSignInfo info{.kind = KwSignKind::Standard, .signer = L"Orvane"};
  for (int i = 3; i < count; i += 2) {
    if (!ApplyOption(arguments[i], arguments[i + 1], info)) return Fail(kUsage);
  }
  const auto key = ReadKey(arguments[2]);
  if (!key) return Fail(Format(L"%s cannot be read as a private key record", arguments[2]));

  CKwNewSign signer;
  if (signer.Init() && signer.SignFile(arguments[1], info, {&*key, sizeof(*key)})) return 0;
  const wchar_t* reason = nullptr;
  KwGetLastErrorText(&reason);
  return Fail(reason);
}
