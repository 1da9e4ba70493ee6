#include "engine/core/util/convert.h"

#include "common/encoding.h"
#include "common/text.h"

namespace {

template <typename Char>
bool CopyIfItFits(const std::basic_string<Char>& text, std::span<Char> buffer) {
  if (text.size() >= buffer.size()) return false;
  CopyText(buffer, text);
  return true;
}

}  // namespace

bool HexToHash(std::wstring_view text, Sha1Digest& hash) {
  const size_t digits = std::min(text.find_first_not_of(L"0123456789ABCDEFabcdef"), text.size());
  const size_t count = std::min(digits / 2, hash.size());
  const std::string pairs(text.begin(), text.begin() + count * 2);
  std::ranges::copy(ParseHex(pairs).value_or(Bytes{}), hash.begin());
  return count == hash.size();
}

std::wstring HashToHex(const Sha1Digest& hash) {
  const std::string digits = HexUpper(hash);
  return {digits.begin(), digits.end()};
}

int32_t ParseDecimal(std::string_view text, int first, int last) {
  if (first < 0 || last < first || static_cast<size_t>(first) >= text.size()) return 0;
  const std::string_view field = text.substr(first, static_cast<size_t>(last - first) + 1);
  return LeadingInt(field.substr(0, field.find_first_not_of("0123456789")));
}

bool WideToAnsi(std::wstring_view text, std::span<char> buffer) { return CopyIfItFits(ToAnsi(text), buffer); }

bool AnsiToWide(std::string_view text, std::span<wchar_t> buffer) { return CopyIfItFits(FromAnsi(text), buffer); }
