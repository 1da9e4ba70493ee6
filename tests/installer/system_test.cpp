#include "common/files.h"
#include "common/format.h"
#include "installer/config/game_mode.h"
#include "installer/install/damaged_notice.h"
#include "installer/report/logger.h"
#include "installer/system/cabinet.h"
#include "installer/system/executable_file.h"
#include "installer/system/system_checks.h"
#include "installer/system/temp_files.h"
#include "tests/support/test_support.h"

#include <aclapi.h>
#include <sddl.h>

TEST(ExecutableFile, KnowsAPeImageByItsHeaders) {
  const struct {
    std::string_view magic;
    uint32_t header_offset, signature;
    uint16_t sections;
    bool expected;
  } cases[] = {
      {"MZ", 64, 0x4550, 1, true},   {"ZM", 64, 0x4550, 1, false},  {"MZ", 65, 0x4550, 1, false},
      {"MZ", ~0u, 0x4550, 1, false}, {"MZ", 64, 0x14550, 1, false}, {"MZ", 64, 0x4550, 0, false},
  };
  const std::wstring path = TestPath(L"image.exe");
  EXPECT_FALSE(IsPeFile(path));
  for (const auto& row : cases) {
    ByteWriter image;
    image.Fixed(AsBytes(row.magic), 60).U32Le(row.header_offset);
    image.U32Le(row.signature).Zeros(2).U16Le(row.sections).Zeros(240);
    WriteTestFile(path, image.View());
    EXPECT_EQ(IsPeFile(path), row.expected) << &row - cases;
  }
  EXPECT_TRUE(IsPeFile(ModulePath()));
}

TEST(SystemChecks, ADriveThatCannotBeAskedCountsAsFull) {
  EXPECT_TRUE(HasMoreFreeSpaceThan(L"C:\\no\\such\\folder", 1));
  EXPECT_FALSE(HasMoreFreeSpaceThan(L"C:\\", UINT64_MAX));
  EXPECT_FALSE(HasMoreFreeSpaceThan(L"Q:\\", 0));
  EXPECT_FALSE(HasMoreFreeSpaceThan(L"relative", 0));
}

TEST(Folders, DeletesALongTreeWithReadOnlyFiles) {
  const std::wstring top = TestPath(L"tree");
  const std::wstring deep = top + L"\\a\\" + std::wstring(220 - top.size(), L'b');
  ASSERT_TRUE(EnsureDirectory(deep));
  WriteTestFile(deep + L"\\file", AsBytes("x"));
  SetFileAttributesW((deep + L"\\file").c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(EnsureDirectory(deep + L"\\file"));
  DeleteDirectoryTree(top);
  EXPECT_FALSE(FolderExists(top));
}

// Who may do what by a list of access entries; WinNullSid stands for any trustee other than the two.
struct Grant {
  WELL_KNOWN_SID_TYPE trustee;
  bool may_change;
  auto operator<=>(const Grant&) const = default;
};

std::vector<Grant> GrantsOf(const ACL* dacl) {
  constexpr ACCESS_MASK kChanges = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD |
                                   FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                   GENERIC_ALL;
  // Without a list, everybody may do everything.
  if (!dacl) return {{WinWorldSid, true}};
  std::vector<Grant> grants;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(const_cast<ACL*>(dacl), i, &entry)) continue;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    Grant grant{WinNullSid, (allowed->Mask & kChanges) != 0};
    for (const WELL_KNOWN_SID_TYPE known : {WinLocalSystemSid, WinBuiltinAdministratorsSid, WinWorldSid}) {
      if (IsWellKnownSid(const_cast<DWORD*>(&allowed->SidStart), known)) grant.trustee = known;
    }
    grants.push_back(grant);
  }
  return grants;
}

std::vector<Grant> GrantsOfFile(const std::wstring& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  EXPECT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                  nullptr, &descriptor),
            0u);
  const UniqueLocal owned{descriptor};
  return GrantsOf(dacl);
}

TEST(Folders, GivesACopyAFolderOfItsOwnThatOnlyAdministratorsMayChange) {
  const UniqueLocal descriptor = AdminOnlyDescriptor();
  ASSERT_TRUE(descriptor);
  BOOL present = FALSE;
  BOOL defaulted = TRUE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor.Get(), &present, &dacl, &defaulted));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor.Get(), &control, &revision));
  EXPECT_TRUE(present && !defaulted && (control & SE_DACL_PROTECTED));
  const std::vector<Grant> admins_only{{WinLocalSystemSid, true}, {WinBuiltinAdministratorsSid, true}};
  EXPECT_EQ(GrantsOf(dacl), admins_only);

  // Like the common application data folder, in which every user may create files and folders.
  const std::wstring shared = TestPath(L"shared");
  PSECURITY_DESCRIPTOR open_to_all = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;WD)", SDDL_REVISION_1, &open_to_all,
                                                                   nullptr));
  const UniqueLocal owned_open_to_all{open_to_all};
  SECURITY_ATTRIBUTES attributes{.nLength = sizeof(attributes), .lpSecurityDescriptor = open_to_all};
  ASSERT_TRUE(CreateDirectoryW(shared.c_str(), &attributes));
  const std::wstring folder = MakeAdminOnlyFolder(shared);
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(FolderOf(folder), shared);
  EXPECT_NE(MakeAdminOnlyFolder(shared), folder);
  EXPECT_TRUE(MakeAdminOnlyFolder(JoinPath(shared, L"missing")).empty());

  // What the file system keeps of it. Wine keeps no more than its file modes can say, but that is enough for this.
  const auto lets_everyone_in = [](const std::vector<Grant>& grants) {
    return std::ranges::any_of(grants, [](const Grant& grant) { return grant.trustee == WinWorldSid; });
  };
  EXPECT_TRUE(lets_everyone_in(GrantsOfFile(shared)));
  EXPECT_FALSE(lets_everyone_in(GrantsOfFile(folder)));
}

TEST(GameMode, NoticesAListedProcessWithAGraphicsLibraryEveryTenSeconds) {
  CGameMode games;
  games.SetGameList(L",chess,UNIT_TESTS,");
  EXPECT_FALSE(games.IsGameRunning(0));
  EXPECT_FALSE(games.IsGameRunning(10000));

  // Any library will do under that name, and the real one would want a screen.
  const std::wstring library = TestPath(L"DDrawEx.dll");
  ASSERT_TRUE(CopyFileW(ModulePath(GetModuleHandleW(L"version.dll")).c_str(), library.c_str(), FALSE));
  const UniqueModule loaded{LoadLibraryW(library.c_str())};
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(games.IsGameRunning(19999));
  EXPECT_TRUE(games.IsGameRunning(20000));
  EXPECT_FALSE(games.IsGameRunning(25000));

  games.SetGameList(L"unit_tests,");
  EXPECT_FALSE(games.IsGameRunning(30000));
}

TEST(DamagedNotice, KeepsItsAddressWhenANewOneIsTooLong) {
  EXPECT_FALSE(SetLatestSetupUrl(std::wstring(200, L'x')));
  EXPECT_TRUE(IsReleaseSetupUrl());
  EXPECT_TRUE(SetLatestSetupUrl(std::wstring(199, L'x')));
  EXPECT_FALSE(IsReleaseSetupUrl());
  EXPECT_TRUE(IsBetaSuiteInstalled());
}

TEST(Reports, PutsSortedPairsBeforeBareItems) {
  const ComPtr<ILogBuilder> builder = CLogBuilder::Create(L"http://host/page");
  const auto url = [&] {
    std::wstring text;
    return builder->Build(text) ? text : L"failed";
  };
  EXPECT_EQ(url(), L"http://host/page");
  builder->AddItem(L"item");
  EXPECT_EQ(url(), L"http://host/page?item");
  builder->SetValue(L"b", L"old");
  builder->SetValue(L"a", L"");
  builder->SetValue(L"b", L"x|y");
  EXPECT_EQ(url(), L"http://host/page?a=&b=x|y&item");
}

TEST(Reports, SamplesAtTheAskedRate) {
  const auto hits = [](int index, int rate) {
    int count = 0;
    for (int i = 0; i < 10000; ++i) count += ShouldSample(index, rate);
    return count;
  };
  EXPECT_EQ(hits(0, kSampleByIndex), 0);
  EXPECT_EQ(hits(1, 0), 0);
  EXPECT_EQ(hits(9, kSampleByIndex), 10000);
  EXPECT_NEAR(hits(2, kSampleByIndex), 1000, 300);
  EXPECT_NEAR(hits(2, 2), 5000, 500);
}
