#include "installer/config/ini_values.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "common/text.h"

namespace {

constexpr size_t kMaxHexLength = 10;

// Reads up to the first character that is no digit of the base.
uint32_t ReadDigits(std::wstring_view text, uint32_t base) {
  const std::wstring_view digits = std::wstring_view{L"0123456789abcdef"}.substr(0, base);
  uint32_t value = 0;
  for (const wchar_t c : ToLower(text)) {
    const size_t digit = digits.find(c);
    if (digit == digits.npos) break;
    value = value * base + digit;
  }
  return value;
}

int NumberAt(const std::vector<std::wstring_view>& parts, size_t index) {
  return index < parts.size() ? ParseNumber(parts[index], 0) : 0;
}

}  // namespace

int ParseNumber(std::wstring_view text, int fallback) {
  text.remove_prefix(std::min(text.find_first_not_of(L" \t"), text.size()));
  if (text.empty() || text[0] < L'0' || text[0] > L'9') return fallback;
  const bool is_hex = StartsWithNoCase(text, L"0x") && text.size() <= kMaxHexLength;
  return static_cast<int>(is_hex ? ReadDigits(text.substr(2), 16) : ReadDigits(text, 10));
}

RECT ParseRectValue(std::wstring_view text) {
  const auto parts = Split(text, L',');
  return {NumberAt(parts, 0), NumberAt(parts, 1), NumberAt(parts, 2), NumberAt(parts, 3)};
}

POINT ParsePointValue(std::wstring_view text) {
  const auto parts = Split(text, L',');
  return {NumberAt(parts, 0), NumberAt(parts, 1)};
}

TextNumberItem::TextNumberItem(std::wstring_view value) {
  const size_t bar = value.find(L'|');
  text = value.substr(0, bar);
  if (bar != value.npos) number = ParseNumber(value.substr(bar + 1), 0);
}

int ClampValue(int value, int low, int high) { return low < high ? std::clamp(value, low, high) : value; }

int CompareVersions(std::wstring_view a, std::wstring_view b) {
  auto a_fields = Split(a, L'.');
  auto b_fields = Split(b, L'.');
  const size_t count = std::max(a_fields.size(), b_fields.size());
  a_fields.resize(count);
  b_fields.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const int64_t a_number = LeadingInt64(a_fields[i]);
    const int64_t b_number = LeadingInt64(b_fields[i]);
    if (a_number != b_number) return a_number < b_number ? -1 : 1;
  }
  return 0;
}

HKEY ParseRegistryRootName(std::wstring_view name) {
  const std::pair<std::wstring_view, HKEY> roots[] = {
      {L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},       {L"HKEY_USERS", HKEY_USERS},
      {L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},         {L"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
      {L"HKEY_PERFORMANCE_DATA", HKEY_PERFORMANCE_DATA},
  };
  for (const auto& [root_name, root] : roots) {
    if (name == root_name) return root;
  }
  return HKEY_CURRENT_USER;
}

void ReplaceCharInPlace(std::span<wchar_t> text, wchar_t from, wchar_t to) { std::ranges::replace(text, from, to); }

std::wstring ReplaceCharInString(std::wstring text, wchar_t from, wchar_t to) {
  ReplaceCharInPlace(text, from, to);
  return text;
}

std::optional<std::wstring_view> NextListEntry(std::wstring_view& list) {
  if (list.empty()) return std::nullopt;
  const std::wstring_view entry = list.substr(0, list.find(L'\0'));
  list.remove_prefix(std::min(entry.size() + 1, list.size()));
  return entry;
}

std::optional<std::wstring_view> NextListEntryTrimmed(std::wstring_view& list) {
  const auto entry = NextListEntry(list);
  return entry ? std::optional{Trim(*entry)} : std::nullopt;
}

std::vector<std::wstring> SplitList(std::wstring_view text, wchar_t separator) {
  const std::wstring list = ReplaceCharInString(std::wstring{text}, separator, L'\0');
  std::vector<std::wstring> entries;
  std::wstring_view rest = list;
  while (const auto entry = NextListEntryTrimmed(rest)) entries.emplace_back(*entry);
  return entries;
}

std::vector<std::wstring> SplitCommaList(std::wstring_view text) {
  std::vector<std::wstring> entries = SplitList(text, L',');
  std::erase(entries, L"");
  return entries;
}
