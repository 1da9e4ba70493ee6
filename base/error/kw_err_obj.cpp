// Fills in the calling thread's error record and renders it.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/dev/include/KwTL.h"
#include "base/error/error_store.h"
#include "common/encoding.h"
#include "common/files.h"
#include "common/scope_exit.h"
#include "common/text.h"

namespace {

constexpr int kNoRecordCode = 1;
constexpr wchar_t kNoRecordMessage[] = L"获取错误对象的TLS地址失败";
constexpr wchar_t kNoRecordText[] = L"获取错误对象的TLS地址失败(MEM:1)";
constexpr wchar_t kNoRecordLine[] = L"0|2008-10-08|15:04:02|KwErrObj|1||MEM|1|获取错误对象的TLS地址失败";

constexpr DWORD kFirstWinInetError = 12000;
constexpr DWORD kLastWinInetError = 12174;
constexpr DWORD kFirstNetworkError = 2100;
constexpr DWORD kLastNetworkError = 2999;

std::atomic<KwErrorCallback> error_callback = nullptr;

const wchar_t* KindName(THREADERRORTYPE kind) {
  static constexpr const wchar_t* kNames[] = {L"NON", L"SYS", L"CRT", L"APP", L"EXP", L"MEM"};
  return kNames[std::min<size_t>(static_cast<size_t>(kind), std::size(kNames) - 1)];
}

// Cuts the text to the field, and notes it in the record when that was needed.
void Store(KwErrorDetails& error, std::span<wchar_t> field, std::wstring_view text) {
  CopyText(field, text);
  if (text.size() >= field.size()) error.truncated = 1;
}

// The DLL whose message table knows the code; null for the system's own table.
const wchar_t* MessageModule(DWORD code) {
  if (code >= kFirstWinInetError && code <= kLastWinInetError) return L"wininet.dll";
  if (HRESULT_FACILITY(code) == FACILITY_MSMQ) return L"mqutil.dll";
  if (code >= kFirstNetworkError && code <= kLastNetworkError) return L"netmsg.dll";
  return nullptr;
}

std::wstring LookUpSystemText(DWORD code, const wchar_t* module_name) {
  // As data, so that a DLL planted beside the program cannot run.
  const UniqueModule module{module_name ? LoadLibraryExW(module_name, nullptr, LOAD_LIBRARY_AS_DATAFILE) : nullptr};
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM |
                      (module ? FORMAT_MESSAGE_FROM_HMODULE : 0);
  UniqueLocal buffer;
  const DWORD length =
      FormatMessageW(flags, module.Get(), code, 0, reinterpret_cast<wchar_t*>(buffer.Put()), 0, nullptr);
  if (length == 0) return L"无系统错误信息";
  const std::wstring_view text{static_cast<const wchar_t*>(buffer.Get()), length};
  return std::wstring{text.substr(0, text.find_first_of(L"\r\n"))};
}

// Sets the kind, the code and the module, and gives the system's text for the code.
std::wstring DescribeSystemError(KwErrorDetails& error, const wchar_t* module, DWORD last_error, int crt_error) {
  const bool is_crt = module && std::wstring_view{module} == kKwCrtModule;
  error.kind = is_crt ? THREADERRORTYPE::CRT : THREADERRORTYPE::SYS;
  error.code = is_crt ? crt_error : static_cast<int>(last_error);
  if (error.code == 0) return L"操作成功完成";
  if (is_crt) return FromAnsi(std::strerror(crt_error));

  if (!module) module = MessageModule(last_error);
  if (module) CopyText(error.module, module);
  return LookUpSystemText(last_error, module);
}

// `describe` sets the kind and the code, and gives the message.
template <typename Describe>
THREADERRORTYPE Record(const char* file, int line, Describe describe) {
  const ScopeExit restore{[last_error = GetLastError(), crt_error = errno] {
    errno = crt_error;
    SetLastError(last_error);
  }};
  KwErrorRecord* record = KwGetThreadErrorRecord();
  if (!record) return THREADERRORTYPE::MEM;

  try {
    // Made aside, because an argument may be the previous message.
    KwErrorDetails error{.line = static_cast<uint32_t>(line)};
    CopyText(error.source_file, FileNameOf(FromAnsi(file)));
    Store(error, error.message, describe(error));
    GetSystemTime(&error.time);
    record->error = error;

    if (const KwErrorCallback callback = error_callback) {
      const wchar_t* text = nullptr;
      KwFormatErrorLine(&text);
      callback(error.code, text);
    }
    return error.kind;
  } catch (const std::bad_alloc&) {
    record->error = {.code = kNoRecordCode, .kind = THREADERRORTYPE::MEM};
    return THREADERRORTYPE::MEM;
  }
}

std::wstring ShortText(KwErrorDetails& error) {
  return Format(L"%s(%s:%d)", error.message, KindName(error.kind), error.code);
}

std::wstring Line(KwErrorDetails& error) {
  std::ranges::replace(error.message, L'|', L' ');
  const SYSTEMTIME& time = error.time;
  return Format(L"%1d|%04hu-%02hu-%02hu|%02hu:%02hu:%02hu|%s|%d|%s|%s|%d|%s", error.truncated, time.wYear, time.wMonth,
                time.wDay, time.wHour, time.wMinute, time.wSecond, error.source_file, error.line, error.module,
                KindName(error.kind), error.code, error.message);
}

int Render(std::wstring (*render)(KwErrorDetails&), const wchar_t* fallback, const wchar_t** text) {
  *text = fallback;
  KwErrorRecord* record = KwFindThreadErrorRecord();
  if (!record) return kNoRecordCode;
  try {
    Store(record->error, record->rendered, render(record->error));
  } catch (const std::bad_alloc&) {
    return kNoRecordCode;
  }
  *text = record->rendered;
  return record->error.code;
}

}  // namespace

THREADERRORTYPE KwSetSystemErrorV(const char* file, int line, const wchar_t* module, std::wstring_view format,
                                  FormatArgs args) {
  const DWORD last_error = GetLastError();
  const int crt_error = errno;
  SetLastError(last_error);
  return Record(file, line, [&](KwErrorDetails& error) {
    return FormatList(format, args) + L"--" + DescribeSystemError(error, module, last_error, crt_error);
  });
}

THREADERRORTYPE KwSetAppErrorV(const char* file, int line, int code, std::wstring_view format, FormatArgs args) {
  return Record(file, line, [&](KwErrorDetails& error) {
    error.kind = THREADERRORTYPE::APP;
    error.code = code;
    return FormatList(format, args);
  });
}

THREADERRORTYPE KwSetOutOfMemory(const char* file, int line) {
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return KwSetSystemError(file, line, nullptr, L"内存空间不足");
}

void KwAppendErrorContextV(const char* file, int line, std::wstring_view format, FormatArgs args) {
  if (KwErrorRecord* record = KwFindThreadErrorRecord()) {
    KwErrorDetails& error = record->error;
    const std::wstring place = Format(L"<%s:%d>", FileNameOf(FromAnsi(file)), line);
    Store(error, error.message, error.message + (L"->" + FormatList(format, args)) + place);
  }
  KwRethrowLastError();
}

void KwSetErrorCallback(KwErrorCallback callback) { error_callback = callback; }

int KwGetLastErrorCode(THREADERRORTYPE* kind) {
  if (kind) *kind = KwGetLastErrorKind();
  const KwErrorRecord* record = KwFindThreadErrorRecord();
  return record ? record->error.code : -1;
}

THREADERRORTYPE KwGetLastErrorKind() { return KwGetLastError(nullptr, nullptr); }

THREADERRORTYPE KwGetLastError(int* code, const wchar_t** message) {
  const KwErrorRecord* record = KwFindThreadErrorRecord();
  if (code) *code = record ? record->error.code : kNoRecordCode;
  if (message) *message = record ? record->error.message : kNoRecordMessage;
  return record ? record->error.kind : THREADERRORTYPE::MEM;
}

int KwGetLastErrorText(const wchar_t** text) { return Render(ShortText, kNoRecordText, text); }

int KwFormatErrorLine(const wchar_t** line) { return Render(Line, kNoRecordLine, line); }

THREADERRORTYPE KwCopyLastErrorLine(int* code, std::span<wchar_t> buffer) {
  const wchar_t* line = nullptr;
  const int last_code = KwFormatErrorLine(&line);
  if (code) *code = last_code;
  CopyText(buffer, line);
  return KwGetLastErrorKind();
}

uint32_t KwThreadUserWord() {
  const KwErrorRecord* record = KwFindThreadErrorRecord();
  return record ? record->user_word : 0;
}

int KwGetErrorOptions() { return 0; }
