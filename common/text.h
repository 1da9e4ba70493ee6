// Text helpers that do not depend on a locale: letter case and blanks are those of ASCII.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"

std::string ToLower(std::string_view text);
std::wstring ToLower(std::wstring_view text);
std::string ToUpper(std::string_view text);
std::wstring ToUpper(std::wstring_view text);

bool EqualsNoCase(std::string_view a, std::string_view b);
bool EqualsNoCase(std::wstring_view a, std::wstring_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix);
bool EndsWithNoCase(std::string_view text, std::string_view suffix);
bool EndsWithNoCase(std::wstring_view text, std::wstring_view suffix);
// The position of the first match at or after `from`, or npos.
size_t FindNoCase(std::string_view text, std::string_view needle, size_t from = 0);
size_t FindNoCase(std::wstring_view text, std::wstring_view needle, size_t from = 0);

std::string_view Trim(std::string_view text, std::string_view blanks = " \t\r\n");
std::wstring_view Trim(std::wstring_view text, std::wstring_view blanks = L" \t\r\n");

// Keeps empty fields; the views point into `text`.
std::vector<std::string_view> Split(std::string_view text, char separator);
std::vector<std::wstring_view> Split(std::wstring_view text, wchar_t separator);

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);
std::wstring ReplaceAll(std::wstring_view text, std::wstring_view from, std::wstring_view to);

// The decimal number at the start of the text, read as atoi does, but held at the type's limits instead of wrapping.
int64_t LeadingInt64(std::string_view text);
int64_t LeadingInt64(std::wstring_view text);
int LeadingInt(std::string_view text);
int LeadingInt(std::wstring_view text);

std::string HexLower(ByteSpan bytes);
std::string HexUpper(ByteSpan bytes);
// Nothing unless the whole text is pairs of hexadecimal digits.
std::optional<Bytes> ParseHex(std::string_view text);

// Copies into a fixed field, cutting the text so that its terminator fits.
void CopyText(std::span<char> field, std::string_view text);
void CopyText(std::span<wchar_t> field, std::wstring_view text);
// The text of a fixed field: up to its terminator, or all of it when there is none.
std::string_view FieldText(std::span<const char> field);
std::wstring_view FieldText(std::span<const wchar_t> field);
