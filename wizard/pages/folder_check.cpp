#include "wizard/pages/folder_check.h"

#include <vector>

#include "common/files.h"
#include "common/scope_exit.h"

#include <shlobj.h>
#include <shlwapi.h>

namespace {

constexpr size_t kDriveRootLength = 3;
constexpr DWORD kMaxNormalPath = 1024;
constexpr UINT kWriteTestNumber = 10000;

bool IsSeparator(wchar_t character) { return character == L'\\' || character == L'/'; }

// Resolves "." and "..", and drops the closing backslash of anything but a root. Empty on failure.
std::wstring FullPathOf(const std::wstring& path) {
  wchar_t buffer[kMaxNormalPath];
  const DWORD length = GetFullPathNameW(path.c_str(), kMaxNormalPath, buffer, nullptr);
  std::wstring full(buffer, length < kMaxNormalPath ? length : 0);
  while (full.size() > kDriveRootLength && IsSeparator(full.back())) full.pop_back();
  return full;
}

// The folder itself and those above it that do not exist, deepest first.
std::vector<std::wstring> MissingFoldersOf(std::wstring path) {
  std::vector<std::wstring> missing;
  for (; path.size() > kDriveRootLength && !PathFileExistsW(path.c_str()); path = FolderOf(path)) {
    missing.push_back(path);
  }
  return missing;
}

bool CanCreateFileIn(const std::wstring& folder) {
  wchar_t name[MAX_PATH];
  if (!GetTempFileNameW(folder.c_str(), L"~dt", kWriteTestNumber, name)) return false;
  const UniqueFile file{CreateFileW(name, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr)};
  return static_cast<bool>(file);
}

FolderVerdict CreateOrTestFolder(const std::wstring& folder) {
  switch (SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr)) {
    case ERROR_SUCCESS:
      return FolderVerdict::Good;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return CanCreateFileIn(folder) ? FolderVerdict::Good : FolderVerdict::NotWritable;
    case ERROR_ACCESS_DENIED:
      return FolderVerdict::NotWritable;
    default:
      return FolderVerdict::Unusable;
  }
}

}  // namespace

bool TakenFolders::Claim(const std::wstring& path) {
  wchar_t normal[kMaxNormalPath];
  const DWORD length = GetLongPathNameW(FullPathOf(path).c_str(), normal, kMaxNormalPath);
  if (length == 0 || length >= kMaxNormalPath) return true;
  CharUpperW(normal);
  return normal_paths_.insert(normal).second;
}

FolderVerdict CheckInstallFolder(TakenFolders& taken, const std::wstring& path) {
  if (path.empty()) return FolderVerdict::Empty;
  if (PathIsRootW(path.c_str())) return FolderVerdict::DriveRoot;
  // "C:name" would depend on the current folder of whoever reads it.
  if (path.size() <= kDriveRootLength || path[1] != L':' || !IsSeparator(path[2])) return FolderVerdict::Unusable;
  const std::wstring folder = FullPathOf(path);
  if (folder.empty()) return FolderVerdict::Unusable;
  if (PathIsRootW(folder.c_str())) return FolderVerdict::DriveRoot;

  const std::vector<std::wstring> missing = MissingFoldersOf(folder);
  const ScopeExit remove_created_folders{[&] {
    for (const std::wstring& created : missing) RemoveDirectoryW(created.c_str());
  }};
  if (const FolderVerdict verdict = CreateOrTestFolder(folder); verdict != FolderVerdict::Good) return verdict;
  return taken.Claim(folder) ? FolderVerdict::Good : FolderVerdict::Taken;
}
