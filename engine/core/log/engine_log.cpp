#include "engine/core/log/engine_log.h"

#include "common/encoding.h"
#include "common/files.h"
#include "common/scope_exit.h"
#include "common/text.h"

namespace {

constexpr uint64_t kMaxSizeAtOpen = 16 * 1024 * 1024;
constexpr size_t kMaxMessageLength = 1023;
constexpr size_t kMaxRawLength = 16383;
constexpr const wchar_t* kLevelNames[] = {L"debug", L"info ", L"warn ", L"error"};

UniqueFile OpenLogFile(const std::wstring& path, DWORD access, DWORD disposition) {
  return UniqueFile{CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL, nullptr)};
}

}  // namespace

void CEngineLog::Reset() {
  enabled_ = false;
  min_level_ = LogLevel::Debug;
  const std::lock_guard lock{mutex_};
  path_.clear();
  file_.Reset();
}

void CEngineLog::Open(const std::wstring& path) {
  const std::lock_guard lock{mutex_};
  path_ = path;
  file_ = OpenLogFile(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, OPEN_ALWAYS);
  if (file_ && FileSize(file_.Get()) > kMaxSizeAtOpen) OpenLogFile(path, GENERIC_WRITE, TRUNCATE_EXISTING);
}

std::wstring CEngineLog::Path() const {
  const std::lock_guard lock{mutex_};
  return path_;
}

int CEngineLog::Write(LogLevel level, std::wstring_view text) {
  if (!enabled_ || !Accepts(level)) return 0;
  if (level > LogLevel::Error) return -1;
  SYSTEMTIME now;
  GetLocalTime(&now);
  const std::wstring entry =
      Format(L"%04d-%02d-%02d %02d:%02d:%02d:%3d[%s]-->%s\n\n", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
             now.wSecond, now.wMilliseconds, kLevelNames[static_cast<size_t>(level)], text);
  return Append(ToCodePage(entry, kCodePageGbk));
}

int CEngineLog::WriteFormatted(LogLevel level, std::wstring_view format, FormatArgs args) {
  return Write(level, FormatList(format, args).substr(0, kMaxMessageLength));
}

int CEngineLog::WriteFormatted(std::string_view format, FormatArgs args) {
  return Write(LogLevel::Debug, FromAnsi(FormatList(format, args).substr(0, kMaxMessageLength)));
}

int CEngineLog::WriteLine(std::string_view format, FormatArgs args) {
  return enabled_ ? Append(FormatList(format, args).substr(0, kMaxRawLength) + '\n') : 0;
}

// One unbuffered write, so that entries stay whole and a crash loses none.
int CEngineLog::Append(std::string_view text) {
  // Callers often log a failure before they read its error code.
  const ScopeExit keep_error{[error = GetLastError()] { SetLastError(error); }};
  const std::lock_guard lock{mutex_};
  if (!file_) return -1;
  const std::string bytes = ReplaceAll(text, "\n", "\r\n");
  DWORD written = 0;
  return WriteFile(file_.Get(), bytes.data(), bytes.size(), &written, nullptr) ? 0 : -1;
}

CEngineLog& EngineLog() {
  // Never destroyed, because other static objects and stray threads log until the process ends.
  static CEngineLog& log = *new CEngineLog;
  return log;
}

std::wstring EngineLogPath(std::wstring_view module_directory, std::wstring_view executable) {
  const std::wstring name = ToLower(FileNameOf(executable));
  const size_t dot = name.find(L'.');
  const std::wstring base = name.substr(0, dot);
  const bool plain = dot == name.npos || EqualsNoCase(base, L"durirudateNuv");
  return Format(L"%s\\ViziVozizoViv\\P2SP%s.log", module_directory, plain ? L"" : L"_" + base);
}
