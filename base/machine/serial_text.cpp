#include "base/machine/serial_text.h"

#include <algorithm>

#include "common/text.h"

namespace {

bool IsControl(char c) { return static_cast<uint8_t>(c) < 32 || c == 127; }
bool IsPrintable(char c) { return c >= 32 && c <= 126; }

std::optional<char> HexPairValue(char high_digit, char low_digit) {
  const auto high = KwHexDigitValue(high_digit);
  const auto low = KwHexDigitValue(low_digit);
  if (!high || !low) return std::nullopt;
  return static_cast<char>(*high << 4 | *low);
}

void SwapPairs(std::string& text) {
  for (size_t i = 0; i + 1 < text.size(); i += 2) std::swap(text[i], text[i + 1]);
}

// Blanks count as zeros, and an unpaired last digit is dropped.
std::optional<std::string> DecodeDescriptorDigits(std::string_view text) {
  const std::string digits = ReplaceAll(text, " ", "0");
  if (digits.size() % 2 != 0 && !KwHexDigitValue(digits.back())) return std::nullopt;
  std::string decoded;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    const auto value = HexPairValue(digits[i], digits[i + 1]);
    if (!value || (*value != 0 && !IsPrintable(*value))) return std::nullopt;
    decoded += *value;
  }
  return decoded;
}

}  // namespace

std::string_view KwDescriptorText(ByteSpan descriptor, uint32_t offset) {
  return offset == 0 ? std::string_view{} : FieldText(AsText(ByteReader{descriptor}.Seek(offset).Rest()));
}

std::optional<int> KwHexDigitValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return std::nullopt;
}

std::optional<std::string> KwHexPairsToText(std::string_view text) {
  std::string decoded;
  for (; !text.empty() && std::ranges::none_of(text.substr(0, 2), IsControl); text.remove_prefix(2)) {
    const auto value = text.size() >= 2 ? HexPairValue(text[0], text[1]) : std::nullopt;
    if (!value || !IsPrintable(*value)) return std::nullopt;
    decoded += *value;
  }
  return decoded;
}

int KwAppendIdPart(std::string_view prefix, std::span<char> destination, std::string_view text) {
  if (text.empty() || IsControl(text.front())) return 0;
  const std::string printable_start{text.begin(), std::ranges::find_if_not(text, IsPrintable)};
  const std::string part = std::string{prefix} + KwHexPairsToText(text).value_or(printable_start);
  const bool fits = part.size() < destination.size();
  CopyText(destination, fits ? part : "");
  return fits ? static_cast<int>(part.size()) : -1;
}

std::string_view MidTrimRight(std::string_view text) { return text.substr(0, text.find_last_not_of(' ') + 1); }

std::string MidIdentifySerial(ByteSpan identify_data) {
  constexpr size_t kFirstWord = 10;
  constexpr size_t kWordCount = 10;
  std::string serial{AsText(ByteReader{identify_data}.Seek(2 * kFirstWord).Take(2 * kWordCount))};
  SwapPairs(serial);
  return std::string{MidTrimRight(serial.c_str())};
}

std::string MidDecodeDescriptorSerial(ByteSpan descriptor, uint32_t offset, bool swap_pairs) {
  const std::string_view text = KwDescriptorText(descriptor, offset);
  const std::string_view as_it_stands = std::ranges::all_of(text, IsPrintable) ? text : "";
  std::string serial = DecodeDescriptorDigits(text).value_or(std::string{as_it_stands});
  if (swap_pairs) SwapPairs(serial);
  // A decoded zero byte ends the text, wherever the swap has put it.
  return serial.c_str();
}

std::optional<std::wstring> MidDecodeWmiSerial(std::wstring_view text) {
  constexpr size_t kEncodedLength = 40;
  if (text.size() != kEncodedLength || std::ranges::max(text) > 127) return std::nullopt;
  const auto bytes = ParseHex(std::string{text.begin(), text.end()});
  if (!bytes || std::ranges::min(*bytes) == 0) return std::nullopt;

  std::wstring serial;
  for (size_t i = 0; i < bytes->size(); i += 2) serial += {(*bytes)[i + 1], (*bytes)[i]};
  return serial;
}
