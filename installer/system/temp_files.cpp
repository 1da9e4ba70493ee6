#include "installer/system/temp_files.h"

#include <vector>

#include "common/files.h"
#include "common/scope_exit.h"

std::wstring NumberedTempName(const wchar_t* prefix, unsigned number) {
  wchar_t name[MAX_PATH];
  // The system takes the low 16 bits, and for 0 chooses a number itself and creates the file.
  if (!GetTempFileNameW(TempFolder().c_str(), prefix, number, name)) return {};
  DeleteFileW(name);
  return name;
}

std::wstring UnusedTempName(const std::wstring& folder, const wchar_t* prefix, const wchar_t* suffix) {
  // The empty files that the system makes stay until the end, or it could offer the same name for ever.
  std::vector<std::wstring> placeholders;
  const ScopeExit delete_placeholders{[&] {
    for (const std::wstring& placeholder : placeholders) DeleteFileW(placeholder.c_str());
  }};
  wchar_t placeholder[MAX_PATH];
  while (GetTempFileNameW(folder.c_str(), prefix, 0, placeholder)) {
    const std::wstring name = placeholders.emplace_back(placeholder) + suffix;
    if (GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES) return name;
  }
  return {};
}
