#include "common/encoding.h"

#include "common/win32.h"

std::string ToCodePage(std::wstring_view text, unsigned code_page) {
  const auto convert = [&](char* out, int size) {
    return WideCharToMultiByte(code_page, 0, text.data(), static_cast<int>(text.size()), out, size, nullptr, nullptr);
  };
  std::string result(convert(nullptr, 0), '\0');
  convert(result.data(), static_cast<int>(result.size()));
  return result;
}

std::wstring FromCodePage(std::string_view text, unsigned code_page) {
  const auto convert = [&](wchar_t* out, int size) {
    return MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), out, size);
  };
  std::wstring result(convert(nullptr, 0), L'\0');
  convert(result.data(), static_cast<int>(result.size()));
  return result;
}
