#include <string>

#include "base/dev/include/KwTL.h"
#include "common/win32.h"

namespace {

constexpr size_t kLineSize = 256;

std::wstring Prefix() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return Format(L"<%08X> %02hu:%02hu:%02hu: ", GetCurrentThreadId(), now.wHour, now.wMinute, now.wSecond);
}

}  // namespace

void KwTraceV(std::wstring_view format, FormatArgs args) {
  KwGuard([&] {
    const std::wstring line = Prefix() + FormatList(format, args);
    if (line.size() < kLineSize) {
      OutputDebugStringW(line.c_str());
    } else {
      OutputDebugStringW(std::wstring{format}.c_str());
      OutputDebugStringW(L"输出缓冲区不足\n");
    }
  });
}

// Not through KwTrace: an error line can be longer than a trace line.
void KwTraceLastError() {
  const wchar_t* line = nullptr;
  KwFormatErrorLine(&line);
  KwGuard([&] { OutputDebugStringW((Prefix() + line + L"\n").c_str()); });
}

void KwTraceOpen() {}
void KwTraceFlush() {}
void KwTraceClose() {}
int KwTraceEnabled() { return 1; }
