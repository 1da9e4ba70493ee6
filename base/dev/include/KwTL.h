// How the base library reports failures. A public operation answers 0 (or null) and leaves the reason in the calling
// thread's error record. Inside the library a recorded error is thrown as its THREADERRORTYPE, and KwGuard catches it.
// Any thread may call everything here.
#pragma once

#include <cstdint>
#include <new>
#include <span>
#include <string_view>

#include "common/format.h"

// The first two arguments of every recording function.
#define KW_HERE __FILE_NAME__, __LINE__

enum class THREADERRORTYPE : uint32_t {
  NON = 0,
  SYS = 1,  // The code is a Win32 error.
  CRT = 2,  // The code is an errno value.
  APP = 3,  // The code is a KwAppError.
  EXP = 4,
  MEM = 5,  // The thread has no error record.
};

enum KwAppError : int {
  kKwBadFormat = 1,
  kKwNotFound = 2,
  kKwBadArgument = 3,
  kKwNotInitialized = 4,
  kKwBufferTooSmall = 5,
  kKwRangeTooLong = 8,
  kKwIdTooLong = 9,
  kKwOperationFailed = 11,
  kKwArrayTooSmall = 14,
  kKwLimitReached = 16,
  kKwAborted = 17,
};

// As a module name, makes a system error one of the C runtime.
inline constexpr wchar_t kKwCrtModule[] = L"__crt";

// Recording leaves GetLastError and errno as they were. `module` names a DLL that holds the error's text, or is null.
THREADERRORTYPE KwSetSystemErrorV(const char* file, int line, const wchar_t* module, std::wstring_view format,
                                  FormatArgs args);
THREADERRORTYPE KwSetAppErrorV(const char* file, int line, int code, std::wstring_view format, FormatArgs args);
[[noreturn]] void KwAppendErrorContextV(const char* file, int line, std::wstring_view format, FormatArgs args);
THREADERRORTYPE KwSetOutOfMemory(const char* file, int line);

// Called on the recording thread after every error, with the text of KwFormatErrorLine.
using KwErrorCallback = void (*)(int code, const wchar_t* line);
void KwSetErrorCallback(KwErrorCallback callback);

// -1 when the thread has recorded nothing.
int KwGetLastErrorCode(THREADERRORTYPE* kind = nullptr);
THREADERRORTYPE KwGetLastErrorKind();
// The texts belong to the record: a message lasts until the thread's next error, a rendered text until the next one.
THREADERRORTYPE KwGetLastError(int* code, const wchar_t** message);
int KwGetLastErrorText(const wchar_t** text);
int KwFormatErrorLine(const wchar_t** line);
THREADERRORTYPE KwCopyLastErrorLine(int* code, std::span<wchar_t> buffer);
uint32_t KwThreadUserWord();
// The error module has no options, so this is always 0.
int KwGetErrorOptions();

// Writes one line to the debugger output.
void KwTraceV(std::wstring_view format, FormatArgs args);
void KwTraceLastError();
// The debugger output is always there and keeps nothing back, so these three have nothing to do.
void KwTraceOpen();
void KwTraceFlush();
void KwTraceClose();
int KwTraceEnabled();

template <typename... Args>
void KwTrace(std::wstring_view format, const Args&... args) {
  KwTraceV(format, {FormatArg(args)...});
}

template <typename... Args>
THREADERRORTYPE KwSetSystemError(const char* file, int line, const wchar_t* module, std::wstring_view format,
                                 const Args&... args) {
  return KwSetSystemErrorV(file, line, module, format, {FormatArg(args)...});
}

template <typename... Args>
THREADERRORTYPE KwSetAppError(const char* file, int line, int code, std::wstring_view format, const Args&... args) {
  return KwSetAppErrorV(file, line, code, format, {FormatArg(args)...});
}

template <typename... Args>
[[noreturn]] void KwThrowSystemError(const char* file, int line, const wchar_t* module, std::wstring_view format,
                                     const Args&... args) {
  throw KwSetSystemError(file, line, module, format, args...);
}

template <typename... Args>
[[noreturn]] void KwThrowAppError(const char* file, int line, int code, std::wstring_view format, const Args&... args) {
  throw KwSetAppError(file, line, code, format, args...);
}

// Adds a step to the message of the current error and throws it on.
template <typename... Args>
[[noreturn]] void KwAppendErrorContext(const char* file, int line, std::wstring_view format, const Args&... args) {
  KwAppendErrorContextV(file, line, format, {FormatArg(args)...});
}

[[noreturn]] inline void KwThrowOutOfMemory(const char* file, int line) { throw KwSetOutOfMemory(file, line); }
[[noreturn]] inline void KwRethrowLastError() { throw KwGetLastErrorKind(); }

// Throws on the error of a public operation that has failed.
inline void KwRequire(bool succeeded) {
  if (!succeeded) KwRethrowLastError();
}

// Runs the body of a public operation; false when it threw.
template <typename Body>
bool KwGuard(Body&& body) {
  try {
    body();
    return true;
  } catch (THREADERRORTYPE) {
    return false;
  } catch (const std::bad_alloc&) {
    KwSetOutOfMemory(KW_HERE);
    return false;
  }
}
