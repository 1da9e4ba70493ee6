#include <cerrno>
#include <regex>
#include <thread>

#include "base/error/error_store.h"
#include "common/encoding.h"
#include "common/unique_handle.h"
#include "tests/base/base_support.h"

namespace {

constexpr wchar_t kStoreVariable[] = L"1830B7BD-F7A3-4c4d-989B-C004DE465EDE";

const KwErrorStore& PublishedStore() {
  wchar_t text[32] = {};
  GetEnvironmentVariableW(kStoreVariable, text, std::size(text));
  wchar_t* rest = nullptr;
  EXPECT_EQ(std::wcstoul(text, &rest, 16), GetCurrentProcessId());
  return *reinterpret_cast<const KwErrorStore*>(std::wcstoul(rest + 1, nullptr, 16));
}

std::string LastLine() {
  wchar_t line[400];
  KwCopyLastErrorLine(nullptr, line);
  return ToUtf8(line);
}

std::vector<std::string> debugger_output;

// OutputDebugString raises this exception for a debugger to see.
LONG WINAPI CaptureDebuggerOutput(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
  if (record.ExceptionCode != DBG_PRINTEXCEPTION_C) return EXCEPTION_CONTINUE_SEARCH;
  debugger_output.push_back(ToUtf8(FromAnsi(reinterpret_cast<const char*>(record.ExceptionInformation[1]))));
  return EXCEPTION_CONTINUE_EXECUTION;
}

TEST(ErrorRecord, BelongsToItsThread) {
  KwSetAppError(KW_HERE, 7, L"mine");
  std::thread{[] {
    THREADERRORTYPE kind;
    EXPECT_EQ(KwGetLastErrorCode(&kind), -1);
    EXPECT_EQ(kind, THREADERRORTYPE::MEM);
    EXPECT_EQ(LastError(), "获取错误对象的TLS地址失败(MEM:1)");
    EXPECT_EQ(LastLine(), "0|2008-10-08|15:04:02|KwErrObj|1||MEM|1|获取错误对象的TLS地址失败");
    KwSetAppError(KW_HERE, 8, L"theirs");
  }}.join();
  EXPECT_EQ(LastError(), "mine(APP:7)");
}

TEST(ErrorRecord, RecordsOfEndedThreadsAreFreed) {
  const auto count_records = [] {
    int count = 0;
    const KwErrorRecord* sentinel = &PublishedStore().list;
    for (const KwErrorRecord* record = sentinel->next; record != sentinel; record = record->next) ++count;
    return count;
  };
  const auto fail_on_a_thread = [] { std::thread{[] { KwSetAppError(KW_HERE, 1, L"gone"); }}.join(); };
  KwSetAppError(KW_HERE, 1, L"alive");
  for (int i = 0; i < 5; ++i) fail_on_a_thread();
  // A thread lingers for a moment after it has been joined.
  EXPECT_TRUE(WaitUntil([&] {
    fail_on_a_thread();
    return count_records() == 2;
  }));
  EXPECT_EQ(LastError(), "alive(APP:1)");
}

TEST(ErrorRecord, SystemErrorsCarryTheSystemsText) {
  const std::tuple<DWORD, const wchar_t*, const char*> cases[] = {
      {0, nullptr, R"(\|\|SYS\|0\|step 1--操作成功完成)"},
      {ERROR_ACCESS_DENIED, nullptr, R"(\|\|SYS\|5\|step 1--(?!无系统)[^\r\n]+)"},
      {0x2FFF0001, nullptr, R"(\|\|SYS\|805240833\|step 1--无系统错误信息)"},
      {12029, nullptr, R"(\|wininet.dll\|SYS\|12029\|step 1--.+)"},
      {2100, nullptr, R"(\|netmsg.dll\|SYS\|2100\|step 1--.+)"},
      {0xC00E0001, nullptr, R"(\|mqutil.dll\|SYS\|-\d+\|step 1--.+)"},
      {12029, L"own.dll", R"(\|own.dll\|SYS\|12029\|step 1--.+)"},
      {5, kKwCrtModule, R"(\|\|CRT\|2\|step 1--No such file or directory)"},
  };
  for (const auto& [code, module, ending] : cases) {
    errno = ENOENT;
    SetLastError(code);
    KwSetSystemError("C:\\src\\file.cpp", 12, module, L"step|%d", 1);
    EXPECT_EQ(GetLastError(), code);
    EXPECT_EQ(errno, ENOENT);
    const std::regex pattern{std::string{R"(0\|\d{4}-\d\d-\d\d\|\d\d:\d\d:\d\d\|file.cpp\|12)"} + ending};
    EXPECT_TRUE(std::regex_match(LastLine(), pattern)) << LastLine();
  }
}

TEST(ErrorRecord, LongMessagesAreCutAndMarked) {
  for (const size_t length : {255, 300}) {
    KwSetAppError(KW_HERE, 1, L"%s", std::wstring(length, L'x'));
    EXPECT_EQ(LastError(), std::string(255, 'x') + "(APP:1)");
    EXPECT_EQ(LastLine().front(), length == 255 ? '0' : '1');
  }
}

TEST(ErrorRecord, ContextIsAppendedOnTheWayOut) {
  static std::string reported;
  KwSetErrorCallback([](int code, const wchar_t* line) { reported = Format("%d %s", code, line); });
  EXPECT_FALSE(KwGuard([] {
    if (!KwGuard([] { KwThrowAppError(KW_HERE, 5, L"inner"); })) KwAppendErrorContext("a\\b.cpp", 3, L"outer %d", 2);
  }));
  KwSetErrorCallback(nullptr);
  EXPECT_EQ(LastError(), "inner->outer 2<b.cpp:3>(APP:5)");
  EXPECT_TRUE(reported.starts_with("5 0|") && reported.ends_with("|APP|5|inner")) << reported;

  EXPECT_FALSE(KwGuard([] { throw std::bad_alloc{}; }));
  EXPECT_EQ(KwGetLastErrorCode(), ERROR_NOT_ENOUGH_MEMORY);
}

TEST(ErrorRecord, ModulesShareOneStore) {
  UniqueModule module{LoadLibraryW(BuiltFile(L"second_module.dll").c_str())};
  ASSERT_TRUE(module);
  EXPECT_EQ(PublishedStore().references, 2);
  FindExport<void(int)>(module.Get(), "RecordError")(77);
  module.Reset();
  EXPECT_EQ(PublishedStore().references, 1);
  EXPECT_EQ(LastError(), "from the DLL(APP:77)");
}

TEST(ErrorRecord, AnInheritedAddressIsNotBelieved) {
  KwReleaseErrorStore();
  EXPECT_EQ(GetEnvironmentVariableW(kStoreVariable, nullptr, 0), 0u);
  EXPECT_EQ(KwSetAppError(KW_HERE, 1, L"lost"), THREADERRORTYPE::MEM);

  SetEnvironmentVariableW(kStoreVariable, Format(L"%x:dead0000", GetCurrentProcessId()).c_str());
  ASSERT_TRUE(KwAttachErrorStore());
  EXPECT_EQ(KwSetAppError(KW_HERE, 1, L"kept"), THREADERRORTYPE::APP);
}

TEST(Trace, WritesALineOrSaysThatItDoesNotFit) {
  void* handler = AddVectoredExceptionHandler(1, CaptureDebuggerOutput);
  KwTrace(L"%s\n", L"short");
  KwTrace(L"long %s\n", std::wstring(240, L'x'));
  RemoveVectoredExceptionHandler(handler);

  ASSERT_EQ(debugger_output.size(), 3u);
  const std::regex line{Format("<%08X> \\d\\d:\\d\\d:\\d\\d: short\n", GetCurrentThreadId())};
  EXPECT_TRUE(std::regex_match(debugger_output[0], line)) << debugger_output[0];
  EXPECT_EQ(debugger_output[1], "long %s\n");
  EXPECT_EQ(debugger_output[2], "输出缓冲区不足\n");
}

}  // namespace
