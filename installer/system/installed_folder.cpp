#include "installer/system/installed_folder.h"

#include "common/text.h"

#include <shlwapi.h>

std::optional<std::wstring> ReadInstalledFolder(HKEY root, const std::wstring& key, const std::wstring& value) {
  wchar_t text[2048]{};
  DWORD size = sizeof(text);
  DWORD type = REG_NONE;
  const LSTATUS status = SHGetValueW(root, key.c_str(), value.c_str(), &type, text, &size);
  if (status != ERROR_SUCCESS || type != REG_SZ || text[0] == L'\0') return std::nullopt;
  return std::wstring{FieldText(text)};
}

std::optional<std::wstring> ReadAppPath(const std::wstring& executable) {
  return ReadInstalledFolder(HKEY_LOCAL_MACHINE,
                             L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + executable, L"Path");
}
