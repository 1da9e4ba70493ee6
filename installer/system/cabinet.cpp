#include "installer/system/cabinet.h"

#include "common/files.h"
#include "common/text.h"
#include "installer/system/safe_path.h"

#include <setupapi.h>
#include <shlobj.h>

namespace {

struct Extraction {
  std::wstring folder;
  // Not every implementation of the iteration reports the callback's refusal as a failure.
  bool failed = false;
};

bool ChooseTarget(const std::wstring& folder, FILE_IN_CABINET_INFO_W& entry) {
  const std::wstring target = JoinPath(folder, ReplaceAll(entry.NameInCabinet, L"/", L"\\"));
  if (!StaysInsideFolder(entry.NameInCabinet) || target.size() >= std::size(entry.FullTargetName)) return false;
  CopyText(entry.FullTargetName, target);
  return EnsureDirectory(FolderOf(target));
}

UINT CALLBACK CabinetCallback(void* context, UINT notification, UINT_PTR parameter, UINT_PTR) {
  auto& extraction = *static_cast<Extraction*>(context);
  switch (notification) {
    case SPFILENOTIFY_FILEINCABINET:
      if (!extraction.failed &&
          ChooseTarget(extraction.folder, *reinterpret_cast<FILE_IN_CABINET_INFO_W*>(parameter))) {
        return FILEOP_DOIT;
      }
      extraction.failed = true;
      SetLastError(ERROR_INVALID_NAME);
      return FILEOP_ABORT;
    case SPFILENOTIFY_NEEDNEWCABINET:
      extraction.failed = true;
      return ERROR_INVALID_PARAMETER;
    case SPFILENOTIFY_FILEEXTRACTED:
      return reinterpret_cast<FILEPATHS_W*>(parameter)->Win32Error;
    default:
      return NO_ERROR;
  }
}

void DeleteEntry(const std::wstring& path, DWORD attributes) {
  const bool is_link = attributes & FILE_ATTRIBUTE_REPARSE_POINT;
  if (!is_link && (attributes & FILE_ATTRIBUTE_READONLY)) SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    DeleteFileW(path.c_str());
    return;
  }
  if (!is_link) {
    WIN32_FIND_DATAW entry;
    const UniqueFind search{FindFirstFileW(JoinPath(path, L"*.*").c_str(), &entry)};
    for (bool found = bool{search}; found; found = FindNextFileW(search.Get(), &entry)) {
      const std::wstring_view name = entry.cFileName;
      if (name != L"." && name != L"..") DeleteEntry(JoinPath(path, name), entry.dwFileAttributes);
    }
  }
  RemoveDirectoryW(path.c_str());
}

}  // namespace

bool ExtractCabinet(const std::wstring& cabinet, const std::wstring& folder) {
  if (cabinet.empty() || folder.empty()) return false;
  Extraction extraction{folder};
  return SetupIterateCabinetW(cabinet.c_str(), 0, CabinetCallback, &extraction) && !extraction.failed;
}

bool EnsureDirectory(const std::wstring& path) {
  return FolderExists(path) || SHCreateDirectoryExW(nullptr, path.c_str(), nullptr) == ERROR_SUCCESS;
}

void DeleteDirectoryTree(const std::wstring& folder) {
  if (FolderExists(folder)) DeleteEntry(folder, GetFileAttributesW(folder.c_str()));
}
