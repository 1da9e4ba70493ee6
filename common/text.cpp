#include "common/text.h"

#include <algorithm>
#include <climits>

namespace {

template <typename Char>
using View = std::basic_string_view<Char>;

constexpr auto kLower = []<typename Char>(Char c) { return c >= 'A' && c <= 'Z' ? static_cast<Char>(c + 32) : c; };
constexpr auto kUpper = []<typename Char>(Char c) { return c >= 'a' && c <= 'z' ? static_cast<Char>(c - 32) : c; };

template <typename Char>
std::basic_string<Char> Mapped(View<Char> text, auto map) {
  std::basic_string<Char> result{text};
  std::ranges::transform(result, result.begin(), map);
  return result;
}

template <typename Char>
bool MatchesAt(View<Char> text, size_t position, View<Char> part) {
  return position <= text.size() && std::ranges::equal(text.substr(position, part.size()), part, {}, kLower, kLower);
}

template <typename Char>
size_t Find(View<Char> text, View<Char> needle, size_t from) {
  for (size_t i = from; i <= text.size(); ++i) {
    if (MatchesAt(text, i, needle)) return i;
  }
  return text.npos;
}

template <typename Char>
View<Char> Trimmed(View<Char> text, View<Char> blanks) {
  const size_t first = text.find_first_not_of(blanks);
  if (first == text.npos) return text.substr(text.size());
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

template <typename Char>
std::vector<View<Char>> Fields(View<Char> text, Char separator) {
  std::vector<View<Char>> fields;
  for (size_t end; (end = text.find(separator)) != text.npos; text.remove_prefix(end + 1)) {
    fields.push_back(text.substr(0, end));
  }
  fields.push_back(text);
  return fields;
}

template <typename Char>
std::basic_string<Char> Replaced(View<Char> text, View<Char> from, View<Char> to) {
  std::basic_string<Char> result;
  for (size_t at; !from.empty() && (at = text.find(from)) != text.npos; text.remove_prefix(at + from.size())) {
    result.append(text.substr(0, at)).append(to);
  }
  result.append(text);
  return result;
}

template <typename Char>
int64_t Leading(View<Char> text) {
  text = Trim(text);
  const bool negative = text.starts_with('-');
  if (negative || text.starts_with('+')) text.remove_prefix(1);
  int64_t value = 0;
  for (const Char c : text) {
    if (c < '0' || c > '9') break;
    if (value > (INT64_MAX - (c - '0')) / 10) return negative ? INT64_MIN : INT64_MAX;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

int Saturated(int64_t value) { return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX)); }

constexpr std::string_view kHexDigits = "0123456789abcdef";

template <typename Char>
void Copy(std::span<Char> field, View<Char> text) {
  if (!field.empty()) field[text.copy(field.data(), field.size() - 1)] = 0;
}

template <typename Char>
View<Char> Terminated(std::span<const Char> field) {
  const View<Char> whole{field.data(), field.size()};
  return whole.substr(0, whole.find(Char{}));
}

}  // namespace

std::string ToLower(std::string_view text) { return Mapped(text, kLower); }
std::wstring ToLower(std::wstring_view text) { return Mapped(text, kLower); }
std::string ToUpper(std::string_view text) { return Mapped(text, kUpper); }
std::wstring ToUpper(std::wstring_view text) { return Mapped(text, kUpper); }

bool EqualsNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && MatchesAt(a, 0, b); }
bool EqualsNoCase(std::wstring_view a, std::wstring_view b) { return a.size() == b.size() && MatchesAt(a, 0, b); }
bool StartsWithNoCase(std::string_view text, std::string_view prefix) { return MatchesAt(text, 0, prefix); }
bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) { return MatchesAt(text, 0, prefix); }

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && MatchesAt(text, text.size() - suffix.size(), suffix);
}

bool EndsWithNoCase(std::wstring_view text, std::wstring_view suffix) {
  return text.size() >= suffix.size() && MatchesAt(text, text.size() - suffix.size(), suffix);
}

size_t FindNoCase(std::string_view text, std::string_view needle, size_t from) { return Find(text, needle, from); }
size_t FindNoCase(std::wstring_view text, std::wstring_view needle, size_t from) { return Find(text, needle, from); }

std::string_view Trim(std::string_view text, std::string_view blanks) { return Trimmed(text, blanks); }
std::wstring_view Trim(std::wstring_view text, std::wstring_view blanks) { return Trimmed(text, blanks); }

std::vector<std::string_view> Split(std::string_view text, char separator) { return Fields(text, separator); }
std::vector<std::wstring_view> Split(std::wstring_view text, wchar_t separator) { return Fields(text, separator); }

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  return Replaced(text, from, to);
}

std::wstring ReplaceAll(std::wstring_view text, std::wstring_view from, std::wstring_view to) {
  return Replaced(text, from, to);
}

int64_t LeadingInt64(std::string_view text) { return Leading(text); }
int64_t LeadingInt64(std::wstring_view text) { return Leading(text); }
int LeadingInt(std::string_view text) { return Saturated(Leading(text)); }
int LeadingInt(std::wstring_view text) { return Saturated(Leading(text)); }

std::string HexLower(ByteSpan bytes) {
  std::string text;
  for (const uint8_t byte : bytes) text += {kHexDigits[byte >> 4], kHexDigits[byte & 15]};
  return text;
}

std::string HexUpper(ByteSpan bytes) { return ToUpper(HexLower(bytes)); }

std::optional<Bytes> ParseHex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    const size_t high = kHexDigits.find(kLower(text[i]));
    const size_t low = kHexDigits.find(kLower(text[i + 1]));
    if (high == kHexDigits.npos || low == kHexDigits.npos) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return bytes;
}

void CopyText(std::span<char> field, std::string_view text) { Copy(field, text); }
void CopyText(std::span<wchar_t> field, std::wstring_view text) { Copy(field, text); }
std::string_view FieldText(std::span<const char> field) { return Terminated(field); }
std::wstring_view FieldText(std::span<const wchar_t> field) { return Terminated(field); }
