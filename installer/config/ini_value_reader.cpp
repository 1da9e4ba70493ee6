#include "installer/config/ini_value_reader.h"

#include "common/format.h"

std::wstring IniValueReader::Text(const std::wstring& key) const {
  wchar_t value[4096]{};
  GetPrivateProfileStringW(section_.c_str(), key.c_str(), nullptr, value, std::size(value), path_.c_str());
  return value;
}

int IniValueReader::Integer(const wchar_t* key, int fallback) const {
  return static_cast<int>(GetPrivateProfileIntW(section_.c_str(), key, fallback, path_.c_str()));
}

void IniValueReader::StyledText(const wchar_t* key, CStringItem& item) const {
  if (const std::wstring value = Text(key); !value.empty()) item.Parse(value);
}

std::vector<std::wstring> IniValueReader::NumberedTexts(const wchar_t* key_format, int last) const {
  std::vector<std::wstring> texts;
  for (int number = 1; number <= last; ++number) {
    std::wstring text = Text(Format(key_format, number));
    if (text.empty()) break;
    texts.push_back(std::move(text));
  }
  return texts;
}
