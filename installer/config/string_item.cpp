#include "installer/config/string_item.h"

#include "common/text.h"
#include "installer/config/common_font.h"
#include "installer/config/ini_values.h"

bool CStringItem::Parse(std::wstring_view value) {
  Clear();
  const auto parts = Split(value, L'|');
  if (parts.empty()) return true;

  text = ReplaceAll(parts[0], L"\\n", L"\r\n");
  // An INI value cannot begin with a blank, so "%" stands in for the first one.
  const bool indented = text.starts_with(L'%');
  if (indented) text[0] = L' ';
  if (parts.size() < 2) return true;

  font_index = FontIndexFromName(Trim(parts[1]));
  if (parts.size() < 3) return false;

  color = ParseNumber(parts[2], 0);
  text.erase(text.find_last_not_of(L" \t\r\n") + 1);
  if (!indented) text = std::wstring{Trim(text)};
  return true;
}

void CStringItem::Clear() {
  text.clear();
  font_index = kFontNormal;
}
