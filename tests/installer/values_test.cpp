#include <tuple>

#include "common/encoding.h"
#include "installer/config/common_font.h"
#include "installer/config/ini_values.h"
#include "installer/config/string_item.h"
#include "installer/system/maker_url.h"
#include "installer/system/safe_path.h"
#include "tests/support/test_support.h"

TEST(IniValues, ReadsNumbers) {
  constexpr int kFallback = 77;
  const std::pair<std::wstring_view, int> cases[] = {
      {L"", kFallback},
      {L" \t", kFallback},
      {L"x1", kFallback},
      {L"-5", kFallback},
      {L"0", 0},
      {L" \t12px", 12},
      {L"12ab", 12},
      {L"16777215", 0xFFFFFF},
      {L"0x", 0},
      {L"0xg", 0},
      {L"0XfF00z1", 0xFF00},
      {L"0xFFFFFFFF", -1},
      {L"  0x12345678", 0x12345678},
      {L"0x123456789", 0},
  };
  for (const auto& [text, number] : cases) EXPECT_EQ(ParseNumber(text, kFallback), number) << std::wstring{text};
}

TEST(IniValues, ReadsGroupsOfValues) {
  const RECT rect = ParseRectValue(L"1, 0x10,bad");
  EXPECT_EQ(std::tuple(rect.left, rect.top, rect.right, rect.bottom), std::tuple(1, 16, 0, 0));
  EXPECT_EQ(ParseRectValue(L"1,2,3,4,5").bottom, 4);
  EXPECT_EQ(ParsePointValue(L",9").y, 9);

  EXPECT_EQ(TextNumberItem{L"a.bmp|0xFF00FF"}.text, L"a.bmp");
  EXPECT_EQ(TextNumberItem{L"a.bmp|0xFF00FF"}.number, 0xFF00FF);
  EXPECT_EQ(TextNumberItem{L"a.bmp|"}.number, 0);
  EXPECT_EQ(TextNumberItem{L"a.bmp"}.number, -1);

  EXPECT_EQ(SplitCommaList(L" a ,, b c,"), (std::vector<std::wstring>{L"a", L"b c"}));
  EXPECT_EQ(ClampValue(9, 5, 5), 9);
  EXPECT_EQ(ParseRegistryRootName(L"HKEY_USERS"), HKEY_USERS);
  EXPECT_EQ(ParseRegistryRootName(L"hkey_local_machine"), HKEY_CURRENT_USER);
}

TEST(IniValues, ReadsStyledTexts) {
  constexpr COLORREF kEarlierColor = 5;
  const struct {
    std::wstring value, text;
    int font;
    COLORREF color;
    bool result;
  } cases[] = {
      {L"", L"", kFontNormal, kEarlierColor, true},
      {L" plain ", L" plain ", kFontNormal, kEarlierColor, true},
      {L"一\\n二| bigbold ", L"一\r\n二", kFontBigBold, kEarlierColor, false},
      {L" a |HUGE|0xFF", L"a", kFontHuge, 0xFF, true},
      {L"% a |SMALL|255", L"  a", kFontSmall, 255, true},
      {L"a|Gigantic|red", L"a", kFontNormal, 0, true},
  };
  for (const auto& row : cases) {
    CStringItem item{L"earlier", kFontSmallBold, kEarlierColor};
    EXPECT_EQ(item.Parse(row.value), row.result) << row.value;
    EXPECT_EQ(std::tie(item.text, item.font_index, item.color), std::tie(row.text, row.font, row.color));
  }
}

TEST(IniValues, ComparesVersionsAsNumbers) {
  EXPECT_LT(CompareVersions(L"9.0.0.0", L"10.0.0.0"), 0);
  EXPECT_GT(CompareVersions(L"1.2.0.1001", L"1.2.0.999"), 0);
  EXPECT_LT(CompareVersions(L"1.2", L"1.2.0.1"), 0);
  EXPECT_EQ(CompareVersions(L"1.02.0.0", L"1.2"), 0);
  EXPECT_GT(CompareVersions(L"0.0.0.1", L""), 0);
}

TEST(SafePath, KeepsNamesInsideTheirFolder) {
  const struct {
    std::wstring text;
    bool plain, inside;
  } cases[] = {
      {L"setup", true, true},
      {L"安装 v1.2", true, true},
      {L"..a", true, true},
      {L"console", true, true},
      {L"", false, true},
      {L"a\\b/c", false, true},
      {L".\\a\\", false, true},
      {L"..", false, false},
      {L"a\\..\\..\\b", false, false},
      {L"../b", false, false},
      {L".. \\b", false, false},
      {L"\\Windows", false, false},
      {L"//host/share", false, false},
      {L"C:x", false, false},
      {L"a:stream", false, false},
      {L"a*", false, false},
      {L"a\"b", false, false},
      {L"a\tb", false, false},
      {L"nul", false, false},
      {L"a\\COM1 .bmp", false, false},
  };
  for (const auto& [text, plain, inside] : cases) {
    EXPECT_EQ(IsPlainFileName(text), plain) << text;
    EXPECT_EQ(StaysInsideFolder(text), inside) << text;
  }
}

TEST(MakerUrl, JudgesTheHostOfEveryEntry) {
  for (const wchar_t* good : {L"http://config.orvane.test/setup.cab", L"HTTPS://A.B.Nuv.Test:8443/?x=1",
                              L"http://a.orvane.test/x; http://b.nuv.test/y;"}) {
    EXPECT_TRUE(AreMakerUrls(good)) << good;
  }
  for (const wchar_t* bad : {L"",
                             L";",
                             L"?mid=1",
                             L"http://evil.test/.orvane.test/",
                             L"http://evil.test?.orvane.test/",
                             L"http://evil.test#.orvane.test/",
                             L"http://evil.test\\.orvane.test/",
                             L"http://evil.test%2f.orvane.test/",
                             L"http://a.orvane.test.evil.test/",
                             L"http://evilorvane.test/",
                             L"http://a.orvane.test@evil.test/",
                             L"http://a.orvane.test:80@evil.test/",
                             L"http://evil.test@a.orvane.test/",
                             L"ftp://a.orvane.test/",
                             L"http://a.orvane.test#.evil.test/x?mid=1",
                             L"http://a.orvane.test/x@evil.test",
                             L"http://a.orvane.test/\"--run=calc",
                             L"http://a.orvane.test/ --run=calc",
                             L"http://a.orvane.test/x;http://evil.test/x",
                             L"http://evil.test/x;http://a.orvane.test/x"}) {
    EXPECT_FALSE(AreMakerUrls(bad)) << bad;
  }
}

TEST(MakerUrl, JudgesTheBytesThatTheLibraryGets) {
  // U+4E02 is 81 40 in code page 936, which the tests run in: the wide text hides an "@".
  ASSERT_EQ(GetACP(), 936u);
  const std::wstring hidden_at = L"http://config.orvane.test/丂evil.test;http://config.orvane.test/setup.cab";
  EXPECT_TRUE(AreMakerUrls(hidden_at));
  EXPECT_FALSE(AreMakerUrlsInAnsi(ToAnsi(hidden_at)));

  for (const char* good : {"http://config.orvane.test/setup.cab?mid=1", "http://a.orvane.test/\xb0\xb2.cab"}) {
    EXPECT_TRUE(AreMakerUrlsInAnsi(good)) << good;
  }
  for (const char* bad : {"http://a.orvane.test/\x81@evil.test", "http://a.orvane.test\x81/",
                          "http://a.orvane.test/\x81;http://evil.test/", "http://a.orvane.te\xa3\xf3t/"}) {
    EXPECT_FALSE(AreMakerUrlsInAnsi(bad)) << bad;
  }
}
