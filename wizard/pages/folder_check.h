// Whether a folder that the user typed or picked can take a product. The check leaves the disk as it found it.
#pragma once

#include <set>
#include <string>

enum class FolderVerdict { Good = 0, Unusable = 1, Empty = 2, DriveRoot = 4, NotWritable = 5, Taken = 6 };

// The folders that products have claimed, however their paths are spelled.
class TakenFolders {
 public:
  // False when the folder was claimed before. A folder that does not exist cannot be told apart and is not recorded.
  bool Claim(const std::wstring& path);

 private:
  std::set<std::wstring> normal_paths_;
};

// A good folder is claimed in `taken`.
FolderVerdict CheckInstallFolder(TakenFolders& taken, const std::wstring& path);
