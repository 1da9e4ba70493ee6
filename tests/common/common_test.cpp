#include "common/encoding.h"
#include "common/files.h"
#include "common/format.h"
#include "common/md5_core.h"
#include "common/registry.h"
#include "common/text.h"
#include "tests/support/test_support.h"

namespace {

TEST(Format, ArgumentTypeDecidesWhatADirectiveReads) {
  EXPECT_EQ(Format(L"%s|%s|%S", "narrow", L"宽", std::string{"\xD6\xD0"}), L"narrow|宽|中");
  EXPECT_EQ(Format("%I64d %lld %d %s", -5000000000LL, 7, 1ULL << 40, L"中"), "-5000000000 7 1099511627776 \xD6\xD0");
  EXPECT_EQ(Format("%d %u %x", 0xFFFFFFFFu, -1, -2), "-1 4294967295 fffffffe");
  EXPECT_EQ(Format("[%3d|%-4s|%02X|%.2f|%.2s|%c|100%%]", 7, "ab", uint8_t{10}, 1.005, "xyz", 'q'),
            "[  7|ab  |0A|1.00|xy|q|100%]");
}

TEST(Format, SurvivesAFormatThatDoesNotFitItsArguments) {
  EXPECT_EQ(Format("%s %d %s.", 12, "text"), "12 text .");
  EXPECT_EQ(Format("%n 5%", 1), "%n 5%");
}

TEST(ByteReader, StaysFailedOnceItRanOut) {
  const Bytes data = FromHex("0102 0304 05");
  ByteReader in{data};
  EXPECT_EQ(in.U16Be(), 0x0102);
  EXPECT_EQ(in.U16Le(), 0x0403);
  EXPECT_TRUE(in.Ok());
  EXPECT_TRUE(in.Take(0x100000001).empty());
  EXPECT_EQ(in.Seek(0).U8(), 0);
  EXPECT_FALSE(in.Ok());
}

TEST(Text, NumbersSaturateAndFieldsKeepTheirTerminator) {
  EXPECT_EQ(LeadingInt(" -12px"), -12);
  EXPECT_EQ(LeadingInt(L"4294967297"), INT_MAX);
  EXPECT_EQ(LeadingInt64("99999999999999999999"), INT64_MAX);
  char field[4];
  CopyText(field, "abcdef");
  EXPECT_EQ(FieldText(field), "abc");
  EXPECT_EQ(Split("a,,b,", ','), (std::vector<std::string_view>{"a", "", "b", ""}));
  EXPECT_EQ(FindNoCase("Keep-ALIVE", "alive"), 5u);
  EXPECT_FALSE(ParseHex("0g"));
}

TEST(Md5Core, MatchesRfc1321) {
  EXPECT_EQ(HexLower(Md5Core::Of({})), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(HexLower(Md5Core::Of(AsBytes("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"))),
            "d174ab98d277d9f5a5611c2c9f419d9f");
  Md5Core pieces;
  for (int i = 0; i < 8; ++i) pieces.Update(AsBytes("1234567890"));
  EXPECT_EQ(HexLower(pieces.Digest()), "57edf4a22be3c955ac49da2e2107b67a");
}

TEST(Files, AShortReadAndAnOversizedFileAreFailures) {
  const std::wstring path = TestPath(L"数据.bin");
  WriteTestFile(path, RandomBytes(10));
  EXPECT_FALSE(ReadWholeFile(path, 9));
  uint8_t buffer[4];
  EXPECT_TRUE(ReadAt(OpenForReading(path).Get(), 6, buffer));
  EXPECT_FALSE(ReadAt(OpenForReading(path).Get(), 7, buffer));
}

TEST(Registry, ReadsLongAndUnterminatedStrings) {
  const UniqueKey key = CreateKey(HKEY_CURRENT_USER, L"Software\\CommonTest");
  const std::wstring long_text(1000, L'长');
  ASSERT_TRUE(WriteString(key.Get(), L"long", long_text));
  ASSERT_TRUE(WriteValue(key.Get(), L"bare", REG_SZ, FromHex("4100 4200")));
  EXPECT_EQ(ReadString(key.Get(), L"long"), long_text);
  EXPECT_EQ(ReadString(key.Get(), L"bare"), L"AB");
  EXPECT_FALSE(ReadDword(key.Get(), L"bare"));
}

}  // namespace
