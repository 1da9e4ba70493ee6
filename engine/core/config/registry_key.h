// An open registry key for the engine's small values. Every operation fails while the key is closed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/registry.h"

// Under HKEY_LOCAL_MACHINE.
inline constexpr wchar_t kEngineRegistryKey[] = L"SOFTWARE\\DuriRudateNuv\\";

class CRegistryKey {
 public:
  // With all access. The key is not created.
  bool Open(HKEY root, const std::wstring& sub_key);
  void Close() { key_.Reset(); }

  // A value of up to 4 bytes, whatever its type.
  std::optional<int32_t> QueryInt(const std::wstring& name) const { return QueryDword(name); }
  std::optional<uint32_t> QueryDword(const std::wstring& name) const;
  // A value of up to `max_bytes`, which must also hold the terminator: by default text of at most 127 characters.
  std::optional<std::wstring> QueryString(const std::wstring& name, size_t max_bytes = 256) const;
  // A value of up to 4096 bytes; empty when its type is not REG_BINARY.
  std::optional<Bytes> QueryBinary(const std::wstring& name) const;

  bool SetInt(const std::wstring& name, int32_t value) { return SetDword(name, value); }
  bool SetDword(const std::wstring& name, uint32_t value);
  bool SetString(const std::wstring& name, const std::wstring& text);
  // Refuses more than 4096 bytes.
  bool SetBinary(const std::wstring& name, ByteSpan data);

 private:
  std::optional<RegistryValue> Query(const std::wstring& name, size_t max_size) const;

  UniqueKey key_;
};
