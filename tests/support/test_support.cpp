#include "tests/support/test_support.h"

#include <random>

#include "common/encoding.h"
#include "common/files.h"
#include "common/format.h"
#include "common/text.h"

std::wstring TestPath(const std::wstring& name) {
  const auto* test = testing::UnitTest::GetInstance()->current_test_info();
  const std::wstring folder =
      TempFolder() + ReplaceAll(Format(L"%s.%s", test->test_suite_name(), test->name()), L"/", L"_");
  CreateDirectoryW(folder.c_str(), nullptr);
  return JoinPath(folder, name);
}

Bytes RandomBytes(size_t count, uint32_t seed) {
  std::mt19937 random{seed};
  Bytes bytes(count);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

Bytes FromHex(std::string_view text) {
  const auto bytes = ParseHex(ReplaceAll(text, " ", ""));
  EXPECT_TRUE(bytes) << "not hexadecimal: " << text;
  return bytes.value_or(Bytes{});
}

Bytes ReadTestFile(const std::wstring& path) {
  const auto data = ReadWholeFile(path, SIZE_MAX);
  EXPECT_TRUE(data) << "cannot read " << ToUtf8(path);
  return data.value_or(Bytes{});
}

void WriteTestFile(const std::wstring& path, ByteSpan data) {
  EXPECT_TRUE(WriteWholeFile(path, data)) << "cannot write " << ToUtf8(path);
}

bool WaitUntil(const std::function<bool()>& condition, uint32_t timeout_ms) {
  for (const DWORD start = GetTickCount(); !condition(); Sleep(5)) {
    if (GetTickCount() - start > timeout_ms) return false;
  }
  return true;
}
