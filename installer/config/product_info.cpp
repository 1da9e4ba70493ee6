#include "installer/config/product_info.h"

#include <algorithm>

#include "common/files.h"
#include "installer/config/ini_values.h"
#include "installer/system/installed_folder.h"

bool ProductInfo::IsUpToDate() const { return installed && CompareVersions(installed_version, version) >= 0; }

std::optional<std::wstring> ProductInfo::ReadRegisteredFolder() const {
  return ReadInstalledFolder(registry_root, registry_key, registry_value);
}

bool ProductInfo::HasExtraFilesIn(const std::wstring& folder) const {
  return std::ranges::all_of(extra_files, [&](const std::wstring& file) {
    const std::wstring path = JoinPath(folder, file);
    return FileExists(path) || FolderExists(path);
  });
}
