#include "engine/core/config/registry_key.h"

#include <cstring>

namespace {

constexpr size_t kMaxBinaryBytes = 4096;

}  // namespace

bool CRegistryKey::Open(HKEY root, const std::wstring& sub_key) {
  key_ = OpenKey(root, sub_key, KEY_ALL_ACCESS);
  return static_cast<bool>(key_);
}

std::optional<uint32_t> CRegistryKey::QueryDword(const std::wstring& name) const {
  auto value = Query(name, sizeof(uint32_t));
  if (!value) return std::nullopt;
  value->data.resize(sizeof(uint32_t));
  return ByteReader{value->data}.U32Le();
}

std::optional<std::wstring> CRegistryKey::QueryString(const std::wstring& name, size_t max_bytes) const {
  const auto value = Query(name, max_bytes);
  if (!value) return std::nullopt;
  std::wstring text(max_bytes / sizeof(wchar_t), L'\0');
  std::memcpy(text.data(), value->data.data(), std::min(value->data.size(), max_bytes - sizeof(wchar_t)));
  return text.c_str();
}

std::optional<Bytes> CRegistryKey::QueryBinary(const std::wstring& name) const {
  const auto value = Query(name, kMaxBinaryBytes);
  if (!value) return std::nullopt;
  return value->type == REG_BINARY ? value->data : Bytes{};
}

bool CRegistryKey::SetDword(const std::wstring& name, uint32_t value) {
  return key_ && WriteDword(key_.Get(), name, value);
}

bool CRegistryKey::SetString(const std::wstring& name, const std::wstring& text) {
  return key_ && WriteString(key_.Get(), name, text);
}

bool CRegistryKey::SetBinary(const std::wstring& name, ByteSpan data) {
  return key_ && data.size() <= kMaxBinaryBytes && WriteValue(key_.Get(), name, REG_BINARY, data);
}

std::optional<RegistryValue> CRegistryKey::Query(const std::wstring& name, size_t max_size) const {
  if (!key_) return std::nullopt;
  auto value = ReadValue(key_.Get(), name);
  if (value && value->data.size() > max_size) return std::nullopt;
  return value;
}
