/*
 * Runs whole command lines through CCommandParser and compares the options that it leaves in the
 * configuration. The from id goes to the global application object instead, so each row clears it
 * before parsing and reads it there afterwards.
 */
#include <tuple>

#include "deployment.h"
#include "installer/app/command_parser.h"
#include "installer/app/installer_app.h"
#include "tests/support/test_support.h"

TEST(CommandLine, FindsTheSwitches) {
  const std::wstring built_in = std::wstring{deployment::kConfigUrlW} + L"?value=";
  const struct {
    std::wstring text;
    bool silent, no_init_ui;
    std::wstring url, package_dir;
    bool has_from_id;
  } cases[] = {
      {L"a.exe", false, false, built_in, L"", false},
      {L"a.exe /URL:http://x/y?z=1 /S", true, false, L"http://x/y?z=1", L"", false},
      {L"a.exe /URL:one /URL:two", false, false, L"one", L"", false},
      {L"a.exe /URL: /FROM: /NOINITUI", false, true, L"", L"", false},
      {L"a.exe /DIR:C:\\my packages| /FROM:shop /SILENT", true, false, built_in, L"C:\\my packages", true},
      {L"a.exe /DIR:C:\\open", false, false, built_in, L"C:\\open /DEFAULT", false},
      {L"a.exe /s /noinitui /url:x /dir:x| /from:x", false, false, built_in, L"", false},
      {L" /S /NOINITUI /S", false, true, built_in, L"", false},
      {L"a.exe/S", false, false, built_in, L"", false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(testing::PrintToString(row.text));
    TheApp().SetFromId(L"");
    CInstallConfig config;
    // The added switch shows where a folder ends: "/DIR:C:\open" has no closing bar and swallows "
    // /DEFAULT" as well, while "C:\my packages|" stops at the bar.
    ASSERT_TRUE(CCommandParser(&config, row.text + L" /DEFAULT").Parse());

    CommandLineOptions options = config.GetCommandLineOptions();
    if (row.url == built_in) {
      EXPECT_GT(options.config_url.size(), built_in.size());
      // The built-in address gets a number appended that the table can't know. Cutting the
      // trailing digits leaves the text up to "?value=", which ends in no digit itself.
      options.config_url.erase(options.config_url.find_last_not_of(L"0123456789") + 1);
    }
    EXPECT_EQ(std::tie(options.silent, options.no_init_ui, options.config_url, options.package_dir),
              std::tie(row.silent, row.no_init_ui, row.url, row.package_dir));
    EXPECT_EQ(TheApp().HasFromId(), row.has_from_id);
  }
}

TEST(CommandLine, NeedsAConfigurationAndAText) {
  CInstallConfig config;
  EXPECT_FALSE(CCommandParser(nullptr, L"a.exe /S").Parse());
  EXPECT_FALSE(CCommandParser(&config, L"").Parse());
}
