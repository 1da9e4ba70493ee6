#include "installer/system/temp_files.h"

#include <vector>

#include "common/files.h"
#include "common/scope_exit.h"

#include <sddl.h>

namespace {

// Protected, so that nothing is inherited from the shared folder; files made inside get the same two entries.
constexpr wchar_t kAdminOnlyAccess[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

}  // namespace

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

std::wstring ShortPathOf(const std::wstring& path) {
  wchar_t short_path[MAX_PATH];
  const DWORD length = GetShortPathNameW(path.c_str(), short_path, MAX_PATH);
  return length > 0 && length < MAX_PATH ? short_path : L"";
}

UniqueLocal AdminOnlyDescriptor() {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdminOnlyAccess, SDDL_REVISION_1, &descriptor, nullptr);
  return UniqueLocal{descriptor};
}

std::wstring MakeAdminOnlyFolder(const std::wstring& parent) {
  const UniqueLocal descriptor = AdminOnlyDescriptor();
  if (!descriptor) return {};
  SECURITY_ATTRIBUTES attributes{.nLength = sizeof(attributes), .lpSecurityDescriptor = descriptor.Get()};
  // Creation fails for a name that someone else has taken meanwhile, so the folder is always a new one.
  for (;;) {
    const std::wstring folder = UnusedTempName(parent, L"ins", L".dir");
    if (folder.empty()) return {};
    if (CreateDirectoryW(folder.c_str(), &attributes)) return folder;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
}
