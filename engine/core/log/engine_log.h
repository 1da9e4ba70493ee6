// The engine's diagnostic log: one text file for the process, in code page 936. Any thread may write to it:
//   EngineLog().Warn(L"[CTaskMgr::__check_load] queue at %d%%", percent);
// Formats are those of common/format.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "common/format.h"
#include "common/unique_handle.h"

enum class LogLevel : uint32_t { Debug = 0, Info = 1, Warn = 2, Error = 3 };

class CEngineLog {
 public:
  // Disables the log, closes its file and lets every level through again.
  void Reset();
  // Appends to the file, unless it has outgrown 16 MiB: then it starts afresh. The folder is not created; making it is
  // how a user asks for a log.
  void Open(const std::wstring& path);
  void Enable(bool enabled = true) { enabled_ = enabled; }
  void SetMinLevel(LogLevel level) { min_level_ = level; }

  LogLevel MinLevel() const { return min_level_; }
  // For callers whose arguments are costly to prepare.
  bool Accepts(LogLevel level) const { return level >= min_level_; }
  std::wstring Path() const;

  // These answer as Write does. A message is cut at 1023 characters.
  template <typename... Args>
  int Debug(std::wstring_view format, const Args&... args) {
    return Log(LogLevel::Debug, format, args...);
  }
  template <typename... Args>
  int Info(std::wstring_view format, const Args&... args) {
    return Log(LogLevel::Info, format, args...);
  }
  template <typename... Args>
  int Warn(std::wstring_view format, const Args&... args) {
    return Log(LogLevel::Warn, format, args...);
  }
  template <typename... Args>
  int Error(std::wstring_view format, const Args&... args) {
    return Log(LogLevel::Error, format, args...);
  }
  template <typename... Args>
  int DebugA(std::string_view format, const Args&... args) {
    return Accepts(LogLevel::Debug) ? WriteFormatted(format, {FormatArg(args)...}) : 0;
  }
  // One line of up to 16383 bytes without time or level, whatever the minimum level is.
  template <typename... Args>
  int WriteRaw(std::string_view format, const Args&... args) {
    return WriteLine(format, {FormatArg(args)...});
  }

  // 0 when the entry was written or is not wanted; -1 when there is no file or no such level.
  int Write(LogLevel level, std::wstring_view text);

 private:
  template <typename... Args>
  int Log(LogLevel level, std::wstring_view format, const Args&... args) {
    return Accepts(level) ? WriteFormatted(level, format, {FormatArg(args)...}) : 0;
  }
  int WriteFormatted(LogLevel level, std::wstring_view format, FormatArgs args);
  int WriteFormatted(std::string_view format, FormatArgs args);
  int WriteLine(std::string_view format, FormatArgs args);
  int Append(std::string_view text);

  std::atomic<bool> enabled_ = false;
  std::atomic<LogLevel> min_level_ = LogLevel::Debug;
  mutable std::mutex mutex_;
  std::wstring path_;
  UniqueFile file_;
};

CEngineLog& EngineLog();

// Where the process with that executable logs.
std::wstring EngineLogPath(std::wstring_view module_directory, std::wstring_view executable);
