#include "engine/http/proxy/base64.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kFiller = '=';

constexpr auto kDigitValues = [] {
  std::array<int8_t, 256> values{};
  values.fill(-1);
  for (size_t i = 0; i < kAlphabet.size(); ++i) values[kAlphabet[i]] = static_cast<int8_t>(i);
  return values;
}();

uint32_t DigitValue(char digit) { return kDigitValues[static_cast<uint8_t>(digit)]; }

}  // namespace

int Base64EncodedLength(int byte_count) {
  if (byte_count < 0) return 0;
  return 4 * (byte_count / 3) + (byte_count % 3 != 0 ? 4 : 0);
}

int Base64DecodedLength(int text_length) {
  return text_length >= 0 && text_length % 4 == 0 ? 3 * (text_length / 4) : 0;
}

std::string Base64Encode(ByteSpan bytes) {
  std::string text;
  for (size_t at = 0; at < bytes.size(); at += 3) {
    const size_t count = std::min<size_t>(3, bytes.size() - at);
    uint32_t group = 0;
    for (size_t i = 0; i < 3; ++i) group = group << 8 | (i < count ? bytes[at + i] : 0);
    for (size_t i = 0; i < 4; ++i) text += i <= count ? kAlphabet[group >> (18 - 6 * i) & 63] : kFiller;
  }
  return text;
}

Bytes Base64Decode(std::string_view text) {
  Bytes bytes;
  if (text.size() % 4 != 0) return bytes;
  for (; !text.empty(); text.remove_prefix(4)) {
    bytes.push_back(static_cast<uint8_t>(DigitValue(text[0]) << 2 | DigitValue(text[1]) >> 4));
    if (text[2] == kFiller) continue;
    bytes.push_back(static_cast<uint8_t>(DigitValue(text[1]) << 4 | DigitValue(text[2]) >> 2));
    if (text[3] == kFiller) continue;
    bytes.push_back(static_cast<uint8_t>(DigitValue(text[2]) << 6 | DigitValue(text[3])));
  }
  return bytes;
}

bool IsBase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return false;
  const size_t digits = text.find_first_not_of(kAlphabet);
  return digits == text.npos || text.substr(digits) == "=" || text.substr(digits) == "==";
}
