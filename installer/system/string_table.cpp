#include "installer/system/string_table.h"

#include "common/win32.h"

std::wstring ResourceString(unsigned id) {
  // With a size of 0 the call hands out a pointer into the resource, where the text has no terminator.
  const wchar_t* text = nullptr;
  const int length = LoadStringW(GetModuleHandleW(nullptr), id, reinterpret_cast<wchar_t*>(&text), 0);
  return length > 0 ? std::wstring(text, length) : std::wstring{};
}
