#include "base/machine/machine_id.h"

#include <algorithm>
#include <optional>
#include <string>

#include "base/crypto/mid_md5.h"
#include "base/dev/include/KwTL.h"
#include "base/machine/hardware.h"
#include "base/machine/mid_queries.h"
#include "base/machine/serial_text.h"
#include "common/encoding.h"
#include "common/format.h"
#include "common/text.h"

#include <shlwapi.h>

namespace {

constexpr char kCacheKey[] = "Software\\Orvane\\Duriru";
constexpr char kCacheValue[] = "mid";
constexpr char kFallbackText[] = "Mid2Failed";
constexpr size_t kMaxHashedLength = 259;
constexpr size_t kMaxAnswerLength = 99;

std::string Hash(std::string_view text) {
  MidMD5 md5;
  md5.Init(0);
  md5.Update(AsBytes(text.substr(0, kMaxHashedLength)));
  // Twice: that is what the ids in the field are made of.
  md5.Final();
  return HexLower(md5.Final());
}

std::string FirstAnswer(std::initializer_list<bool (*)(std::span<char>)> queries) {
  for (const auto query : queries) {
    char answer[kMaxAnswerLength + 1] = {};
    if (query(std::span{answer})) return answer;
  }
  return {};
}

std::string HardwareText() {
  std::string text = MidCpuText();
  text += MidTrimRight(FirstAnswer({MidSerialBySmart, MidSerialByScsi, MidSerialByStorageQuery, MidSerialBySmartRaw}));
  text += FirstAnswer({MidMacByNdis, MidMacByNetbios});
  return text;
}

std::string MachineId() {
  if (char cached[kMidLength + 1]; ReadCachedMid(cached)) return cached;
  const std::string text = HardwareText();
  // Not cached, so that the next run asks the hardware again.
  if (text.empty()) return Hash(kFallbackText);
  std::string id = Hash(text);
  WriteCachedMid(id);
  return id;
}

}  // namespace

std::string MidCpuText() {
  const auto cpu = KwQueryCpu();
  return cpu ? Format("%s:%08x", cpu->vendor, cpu->features) : "";
}

int GetMachineMidW(wchar_t* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  std::fill_n(buffer, size, L'\0');
  return KwGuard([&] {
    char id[MAX_PATH] = {};
    ComposeMachineMid(id);
    CopyText({buffer, size - 1}, FromAnsi(id));
  });
}

int GetMachineMidA(char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  std::fill_n(buffer, size, '\0');
  return KwGuard([&] { ComposeMachineMid({buffer, size}); });
}

void ComposeMachineMid(std::span<char> buffer) {
  if (buffer.data() && buffer.size() >= kMidLength) CopyText(buffer, MachineId());
}

void MidHash(std::string_view text, std::span<char> out) {
  CopyText(out.size() < 2 ? out : out.first(out.size() - 1), Hash(text));
}

bool ReadCachedMid(std::span<char> out) {
  char value[1024] = {};
  DWORD size = sizeof(value);
  if (SHGetValueA(HKEY_LOCAL_MACHINE, kCacheKey, kCacheValue, nullptr, value, &size) != ERROR_SUCCESS) return false;
  const std::string_view text = FieldText(value);
  if (text.size() != 2 * kMidLength || out.size() <= kMidLength) return false;

  const std::string_view id = text.substr(0, kMidLength);
  if (!EqualsNoCase(text.substr(kMidLength), Hash(id))) return false;
  CopyText(out, id);
  return true;
}

void WriteCachedMid(std::string_view id) {
  const std::string value = std::string{id} + Hash(id);
  SHSetValueA(HKEY_LOCAL_MACHINE, kCacheKey, kCacheValue, REG_SZ, value.c_str(), value.size());
}
