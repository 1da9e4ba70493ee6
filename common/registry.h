// Whole registry values, read and written without buffers on the caller's side.
#pragma once

#include <optional>
#include <string>

#include "common/bytes.h"
#include "common/unique_handle.h"

UniqueKey OpenKey(HKEY root, const std::wstring& path, REGSAM access = KEY_QUERY_VALUE);
UniqueKey CreateKey(HKEY root, const std::wstring& path, REGSAM access = KEY_QUERY_VALUE | KEY_SET_VALUE);

struct RegistryValue {
  DWORD type;
  Bytes data;
};

// Each gives nothing when the key is null or the value is missing or of another type.
std::optional<RegistryValue> ReadValue(HKEY key, const std::wstring& name);
std::optional<std::wstring> ReadString(HKEY key, const std::wstring& name);
std::optional<DWORD> ReadDword(HKEY key, const std::wstring& name);

bool WriteValue(HKEY key, const std::wstring& name, DWORD type, ByteSpan data);
bool WriteString(HKEY key, const std::wstring& name, const std::wstring& text);
bool WriteDword(HKEY key, const std::wstring& name, DWORD number);
