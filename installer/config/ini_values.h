// The forms that the values of setup.ini take. None of these fails: what does not parse gives a default.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/win32.h"

// Decimal, or hexadecimal after "0x" with at most eight further characters. There is no sign.
int ParseNumber(std::wstring_view text, int fallback);
// Numbers separated by commas; missing ones are 0.
RECT ParseRectValue(std::wstring_view text);
POINT ParsePointValue(std::wstring_view text);

// "text|number".
struct TextNumberItem {
  explicit TextNumberItem(std::wstring_view value);

  std::wstring text;
  int number = -1;  // without a bar
};

// Leaves the value as it is unless `low` is below `high`.
int ClampValue(int value, int low, int high);

// Field by field as numbers, so "9.0" is lower than "10.0"; a missing field counts as 0. Negative, 0 or positive.
int CompareVersions(std::wstring_view a, std::wstring_view b);

// HKEY_CURRENT_USER for anything but the exact name of a root.
HKEY ParseRegistryRootName(std::wstring_view name);

void ReplaceCharInPlace(std::span<wchar_t> text, wchar_t from, wchar_t to);
std::wstring ReplaceCharInString(std::wstring text, wchar_t from, wchar_t to);

// Take the first entry off a list whose entries are separated by zeros. Nothing when the list is used up.
std::optional<std::wstring_view> NextListEntry(std::wstring_view& list);
std::optional<std::wstring_view> NextListEntryTrimmed(std::wstring_view& list);

// The trimmed entries, empty ones included.
std::vector<std::wstring> SplitList(std::wstring_view text, wchar_t separator);
// The trimmed entries that are not empty.
std::vector<std::wstring> SplitCommaList(std::wstring_view text);
