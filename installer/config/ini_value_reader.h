// One section of an INI file, read with the system's functions.
#pragma once

#include <string>
#include <vector>

#include "installer/config/string_item.h"

class IniValueReader {
 public:
  IniValueReader(std::wstring path, std::wstring section) : path_(std::move(path)), section_(std::move(section)) {}

  // Empty for a missing key; cut at 4095 characters.
  std::wstring Text(const std::wstring& key) const;
  int Integer(const wchar_t* key, int fallback = 0) const;
  // Set by 1 and by nothing else.
  bool Flag(const wchar_t* key, bool fallback = false) const { return Integer(key, fallback) == 1; }
  // Leaves the item as it is when the value is empty.
  void StyledText(const wchar_t* key, CStringItem& item) const;
  // The values of a key such as "Descrip%d" from 1 to `last`, up to the first empty one.
  std::vector<std::wstring> NumberedTexts(const wchar_t* key_format, int last) const;

 private:
  std::wstring path_;
  std::wstring section_;
};
