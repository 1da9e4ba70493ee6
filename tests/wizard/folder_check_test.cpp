#include "wizard/pages/folder_check.h"

#include "common/encoding.h"
#include "common/files.h"
#include "common/text.h"
#include "tests/support/test_support.h"

#include <shlwapi.h>

TEST(FolderCheck, RefusesWhatIsNoFolderOfItsOwn) {
  const std::wstring file = TestPath(L"file");
  WriteTestFile(file, Bytes{1});
  const std::pair<std::wstring, FolderVerdict> kCases[] = {
      {L"", FolderVerdict::Empty},
      {LR"(C:\)", FolderVerdict::DriveRoot},
      {LR"(C:\windows\..)", FolderVerdict::DriveRoot},
      {L"C:", FolderVerdict::Unusable},
      {L"C:relative", FolderVerdict::Unusable},
      {LR"(relative\folder)", FolderVerdict::Unusable},
      {LR"(\\server\share\folder)", FolderVerdict::Unusable},
      {LR"(Q:\no such drive)", FolderVerdict::Unusable},
      {LR"(C:\what?)", FolderVerdict::Unusable},
      {LR"(C:\)" + std::wstring(4000, L'x'), FolderVerdict::Unusable},
      {file, FolderVerdict::NotWritable},
      {LR"(Z:\proc)", FolderVerdict::NotWritable},
  };
  for (const auto& [path, verdict] : kCases) {
    TakenFolders taken;
    EXPECT_EQ(CheckInstallFolder(taken, path), verdict) << ToUtf8(path);
  }
}

TEST(FolderCheck, LeavesTheDiskAsItWas) {
  const std::wstring existing = TestPath(L"existing");
  ASSERT_TRUE(CreateDirectoryW(existing.c_str(), nullptr));
  TakenFolders taken;
  EXPECT_EQ(CheckInstallFolder(taken, existing), FolderVerdict::Good);
  EXPECT_EQ(CheckInstallFolder(taken, existing + LR"(\a\b\软件\)"), FolderVerdict::Good);
  EXPECT_EQ(CheckInstallFolder(taken, existing + LR"(\a\b\软件)"), FolderVerdict::Taken);
  EXPECT_EQ(CheckInstallFolder(taken, existing + LR"(\c\d\what?)"), FolderVerdict::Unusable);
  EXPECT_TRUE(PathIsDirectoryEmptyW(existing.c_str()));
}

TEST(FolderCheck, TwoProductsCannotShareAFolderHoweverItIsSpelled) {
  const std::wstring folder = TestPath(L"A long folder name");
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  wchar_t short_form[MAX_PATH];
  ASSERT_TRUE(GetShortPathNameW(folder.c_str(), short_form, MAX_PATH));

  TakenFolders taken;
  ASSERT_TRUE(taken.Claim(folder));
  for (const std::wstring& spelling :
       {ToUpper(folder), std::wstring{short_form}, folder + L"\\", folder + L"\\x\\.."}) {
    EXPECT_EQ(CheckInstallFolder(taken, spelling), FolderVerdict::Taken) << ToUtf8(spelling);
  }
  EXPECT_EQ(CheckInstallFolder(taken, folder + L"\\inner"), FolderVerdict::Good);
}
