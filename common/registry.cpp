#include "common/registry.h"

UniqueKey OpenKey(HKEY root, const std::wstring& path, REGSAM access) {
  HKEY key = nullptr;
  const LSTATUS status = RegOpenKeyExW(root, path.c_str(), 0, access, &key);
  SetLastError(status);
  return UniqueKey{status == ERROR_SUCCESS ? key : nullptr};
}

UniqueKey CreateKey(HKEY root, const std::wstring& path, REGSAM access) {
  HKEY key = nullptr;
  const LSTATUS status = RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, access, nullptr, &key, nullptr);
  SetLastError(status);
  return UniqueKey{status == ERROR_SUCCESS ? key : nullptr};
}

std::optional<RegistryValue> ReadValue(HKEY key, const std::wstring& name) {
  RegistryValue value{REG_NONE, Bytes(256)};
  for (;;) {
    DWORD size = value.data.size();
    const LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &value.type, value.data.data(), &size);
    if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) return std::nullopt;
    value.data.resize(size);
    if (status == ERROR_SUCCESS) return value;
  }
}

std::optional<std::wstring> ReadString(HKEY key, const std::wstring& name) {
  const auto value = ReadValue(key, name);
  if (!value || (value->type != REG_SZ && value->type != REG_EXPAND_SZ)) return std::nullopt;
  // The registry does not promise a terminator.
  std::wstring text;
  ByteReader in{value->data};
  while (const wchar_t c = in.U16Le()) text += c;
  return text;
}

std::optional<DWORD> ReadDword(HKEY key, const std::wstring& name) {
  const auto value = ReadValue(key, name);
  if (!value || value->type != REG_DWORD || value->data.size() != sizeof(DWORD)) return std::nullopt;
  return ByteReader{value->data}.U32Le();
}

bool WriteValue(HKEY key, const std::wstring& name, DWORD type, ByteSpan data) {
  return RegSetValueExW(key, name.c_str(), 0, type, data.data(), data.size()) == ERROR_SUCCESS;
}

bool WriteString(HKEY key, const std::wstring& name, const std::wstring& text) {
  const ByteSpan data{reinterpret_cast<const uint8_t*>(text.c_str()), (text.size() + 1) * sizeof(wchar_t)};
  return WriteValue(key, name, REG_SZ, data);
}

bool WriteDword(HKEY key, const std::wstring& name, DWORD number) {
  return WriteValue(key, name, REG_DWORD, ByteWriter{}.U32Le(number).View());
}
