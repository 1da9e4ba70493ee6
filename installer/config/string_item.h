// A styled text of setup.ini, written "text|font name|colour".
#pragma once

#include <string>
#include <string_view>

#include "common/win32.h"

struct CStringItem {
  // False when the value names a font but no colour; the text and the font are set all the same.
  bool Parse(std::wstring_view value);
  // Keeps the colour.
  void Clear();
  bool IsEmpty() const { return text.empty(); }

  std::wstring text;
  int font_index = 0;  // for CInstallConfig::GetFont
  COLORREF color = 0;
};
