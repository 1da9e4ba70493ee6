#include "engine/core/util/task_url.h"

#include "common/text.h"
#include "engine/core/util/convert.h"
#include "engine/core/util/piece_size.h"

namespace {

constexpr std::wstring_view kScheme = L"PDOWN://";
constexpr size_t kKeyLength = 3;
constexpr int kLeastMaxPeers = 5;
constexpr int kMostMaxPeers = 100;
constexpr uint32_t kMaxMetaDelay = 300;

constexpr struct {
  std::wstring_view key;
  int32_t TaskUrl::*field;
} kPlainNumbers[] = {
    {L"H6=", &TaskUrl::valueH6},      {L"H7=", &TaskUrl::httpConnLimit}, {L"S2=", &TaskUrl::trackMode},
    {L"H8=", &TaskUrl::httpDelaySec}, {L"P8=", &TaskUrl::seedOnly},      {L"H9=", &TaskUrl::urlOrder},
};

}  // namespace

bool TaskUrl::Parse(const wchar_t* url) {
  if (!url) return false;
  text = url;
  const size_t start = StartsWithNoCase(text, kScheme) ? kScheme.size() : 0;
  const auto fields = Split(std::wstring_view{text}.substr(start), L'|');
  for (auto field = fields.rbegin(); field != fields.rend(); ++field) ParseField(*field);
  return true;
}

void TaskUrl::ParseField(std::wstring_view field) {
  if (StartsWithNoCase(field, L"HTTP://")) {
    httpUrls = field;
    modeFlags |= TASKMODE_HTTP;
    return;
  }
  const std::wstring key = ToUpper(field.substr(0, kKeyLength));
  const std::wstring_view value = field.substr(key.size());
  const int number = LeadingInt(value);
  for (const auto& plain : kPlainNumbers) {
    if (key == plain.key) this->*plain.field = number;
  }
  if (key == L"B2=") {
    const auto size = static_cast<uint64_t>(LeadingInt64(value));
    fileSize = size <= kMaxFileLength ? size : 0;
  } else if (key == L"P7=" && number >= kLeastMaxPeers && number <= kMostMaxPeers) {
    maxPeers = number;
  } else if (key == L"P9=") {
    metaDelay = std::min(static_cast<uint32_t>(number), kMaxMetaDelay);
  } else if (key == L"P6=" && number != 0) {
    peerOff = 1;
    modeFlags &= ~TASKMODE_PEER;
  } else if (key == L"P2=") {
    char narrow[1024];
    fileIdW = value;
    fileIdA = WideToAnsi(value, narrow) ? narrow : "";
    if (!fileIdA.empty() && !peerOff) modeFlags |= TASKMODE_PEER;
  }
}
