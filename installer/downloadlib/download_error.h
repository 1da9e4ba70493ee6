// How the library reports failure. A DownloadError is thrown to end a start or a download, and never leaves the
// library.
#pragma once

#include <string>

#include "common/format.h"

// The library's own codes. All others are the system's or WinINet's.
enum DownloadErrorCode : int {
  kErrorCannotStart = -1,
  kErrorAddressTooLong = -2,
  kErrorNoAddress = -3,
  kErrorNoServer = -4,
  kErrorCancelled = -5,
  kErrorHttpStatus = -7,
  kErrorLength = -8,
  kErrorNoRanges = -9,
  kErrorInvalidReadState = -10,
  kErrorTooSlow = -11,
  kErrorTooMuchData = -12,
  kErrorMd5Read = -13,
  kErrorReceiveTimeout = -14,
  kErrorMd5Mismatch = -15,
  kErrorInvalidArguments = -17,
  kErrorUnexplained = -18,
  kErrorTooLittleData = -20,
};

struct DownloadError {
  DownloadError() : DownloadError(0, L"操作成功完成") {}
  // Every text ends with the code.
  template <typename... Args>
  DownloadError(int error_code, std::wstring_view format, const Args&... args)
      : code(error_code), text(Format(format, args...) + Format(L"(错误码: %d)", error_code)) {}

  // For failures after which the bytes on disk cannot be trusted.
  DownloadError& SpoilsFile() {
    spoils_file = true;
    return *this;
  }

  int code;
  std::wstring text;
  bool spoils_file = false;
};

inline DownloadError InvalidArguments() { return {kErrorInvalidArguments, L"无效的调用参数"}; }
inline DownloadError CancelledByUser() { return {kErrorCancelled, L"下载被用户终止"}; }
inline DownloadError OutOfMemory(int code) { return {code, L"申请内存失败"}; }
