// Linux has no Windows code pages. To the fuzzers every one of them is Latin-1.
#include "common/encoding.h"

std::string ToCodePage(std::wstring_view text, unsigned) {
  std::string result;
  for (const wchar_t c : text) result += c >= 0 && c <= 0xFF ? static_cast<char>(c) : '?';
  return result;
}

std::wstring FromCodePage(std::string_view text, unsigned) {
  std::wstring result;
  for (const char c : text) result += static_cast<unsigned char>(c);
  return result;
}
