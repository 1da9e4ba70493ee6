// Conversion between wide text and narrow text. "ANSI" is the system's code page.
#pragma once

#include <string>
#include <string_view>

inline constexpr unsigned kCodePageGbk = 936;

std::string ToCodePage(std::wstring_view text, unsigned code_page);
std::wstring FromCodePage(std::string_view text, unsigned code_page);

inline std::string ToAnsi(std::wstring_view text) { return ToCodePage(text, 0); }
inline std::wstring FromAnsi(std::string_view text) { return FromCodePage(text, 0); }
inline std::string ToUtf8(std::wstring_view text) { return ToCodePage(text, 65001); }
inline std::wstring FromUtf8(std::string_view text) { return FromCodePage(text, 65001); }
