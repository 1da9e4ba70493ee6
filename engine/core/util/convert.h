// Conversions between hashes, numbers and texts.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/format.h"
#include "engine/core/util/sha1.h"

// Reads up to 20 pairs of hexadecimal digits. At the first other character it stops and leaves the rest of `hash` as it
// was. True when all 20 bytes were read.
bool HexToHash(std::wstring_view text, Sha1Digest& hash);
// 40 upper-case digits.
std::wstring HashToHex(const Sha1Digest& hash);

// The digits at the start of the characters `first` to `last`, both included; 0 when there are none.
int32_t ParseDecimal(std::string_view text, int first, int last);

// Format with a bound: a result of 10240 characters or more comes back empty.
template <typename... Args>
std::wstring FormatString(std::wstring_view format, const Args&... args) {
  std::wstring text = Format(format, args...);
  return text.size() < 10240 ? text : std::wstring{};
}

// Into a fixed field, through the ANSI code page. False, and nothing written, unless text and terminator fit.
bool WideToAnsi(std::wstring_view text, std::span<char> buffer);
bool AnsiToWide(std::string_view text, std::span<wchar_t> buffer);

struct Counter64 {
  void Reset() { low = high = 0; }

  uint32_t low = 0;
  uint32_t high = 0;
};
