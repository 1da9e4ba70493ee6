#include "engine/core/task/task_format.h"

#include <tuple>

#include "common/encoding.h"
#include "common/format.h"
#include "common/text.h"
#include "common/unique_handle.h"
#include "engine/peer/wire/peer_mgr.h"

int32_t ElapsedOrMinus1(uint32_t start, uint32_t end) {
  return end == 0 || end < start ? -1 : static_cast<int32_t>(end - start);
}

std::wstring FormatByteSize(uint64_t bytes) {
  constexpr uint64_t kKiB = 1 << 10, kMiB = 1 << 20, kGiB = 1 << 30;
  const auto size = static_cast<double>(bytes);
  std::wstring text;
  if (bytes >= 1000 * kMiB) {
    text = Format(L"%.2f G", size / kGiB);
  } else if (bytes >= 1000 * kKiB) {
    text = Format(L"%.1f M", size / kMiB);
  } else if (bytes >= kKiB) {
    text = Format(L"%.1f K", size / kKiB);
  }
  return Format(L"%7s", text);
}

std::wstring FormatThousands(uint64_t count) {
  std::wstring text = Format(L"%I64u", count);
  for (size_t end = text.size(); end > 3; end -= 3) text.insert(end - 3, 1, L',');
  return text;
}

std::wstring IndexLetter(int index) {
  constexpr int kLetters = 26;
  if (index < 0) return L"[ERR]";
  if (index < kLetters) return Format(L"%c", L'a' + index);
  if (index < 2 * kLetters) return Format(L"%c", L'A' + index - kLetters);
  return Format(L"%d", index);
}

void MbToWideCp(std::span<wchar_t> buffer, std::string_view text, unsigned code_page) {
  CopyText(buffer, FromCodePage(text, code_page));
}

bool CreateEmptyFile(const std::wstring& path) {
  const UniqueFile file{CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr)};
  return static_cast<bool>(file);
}

bool PeerRankLess(const PeerRecord& a, const PeerRecord& b) {
  const auto merit = [](const PeerRecord& peer) {
    return std::tuple{peer.bytes_downloaded, peer.state == PeerState::Connected, peer.state == PeerState::New,
                      peer.bits.Count()};
  };
  return merit(a) > merit(b);
}
