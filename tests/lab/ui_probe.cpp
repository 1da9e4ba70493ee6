// Lets a test look at the windows of other programs. It answers each line of its input with one line of JSON:
//   windows                            every visible window of the desktop, parents before their children
//   send WINDOW MESSAGE WPARAM LPARAM  the result of the message
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "common/format.h"
#include "common/win32.h"

namespace {

constexpr UINT kAnswerTimeoutMs = 60000;

std::string Quoted(std::wstring_view text) {
  std::string quoted = "\"";
  for (const wchar_t character : text) quoted += Format("\\u%04x", static_cast<unsigned>(character));
  return quoted + "\"";
}

DWORD_PTR Send(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  DWORD_PTR result = 0;
  SendMessageTimeoutW(window, message, wparam, lparam, SMTO_NORMAL, kAnswerTimeoutMs, &result);
  return result;
}

bool HasFocus(HWND window) {
  GUITHREADINFO thread{.cbSize = sizeof thread};
  return GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &thread) && thread.hwndFocus == window;
}

std::string Describe(HWND window, HWND parent) {
  wchar_t class_name[128] = L"";
  GetClassNameW(window, class_name, std::size(class_name));
  // An edit keeps its text to itself; all others can be read without waiting for their program.
  wchar_t text[1024] = L"";
  if (lstrcmpiW(class_name, L"Edit") == 0) {
    Send(window, WM_GETTEXT, std::size(text), reinterpret_cast<LPARAM>(text));
  } else {
    InternalGetWindowText(window, text, std::size(text));
  }
  WINDOWINFO info{.cbSize = sizeof info};
  GetWindowInfo(window, &info);
  const RECT& area = info.rcClient;
  return Format(R"({"handle":%u,"parent":%u,"id":%d,"kind":%s,"text":%s,"style":%u,"focused":%d,)"
                R"("area":[%d,%d,%d,%d],"x_window":%u})",
                window, parent, parent ? GetDlgCtrlID(window) : 0, Quoted(class_name), Quoted(text), info.dwStyle,
                HasFocus(window), area.left, area.top, area.right, area.bottom,
                GetPropW(window, L"__wine_x11_whole_window"));
}

void DescribeChildren(HWND parent, std::string& list) {
  HWND window = nullptr;
  while ((window = FindWindowExW(parent, window, nullptr, nullptr))) {
    if (!IsWindowVisible(window)) continue;
    list += (list.empty() ? "" : ",") + Describe(window, parent);
    DescribeChildren(window, list);
  }
}

std::string Answer(const char* request) {
  unsigned long window, message, wparam, lparam;
  if (std::sscanf(request, "send %lu %lu %lu %lu", &window, &message, &wparam, &lparam) == 4) {
    return Format("%u", Send(reinterpret_cast<HWND>(window), message, wparam, lparam));
  }
  std::string list;
  DescribeChildren(nullptr, list);
  return "[" + list + "]";
}

}  // namespace

int wmain() {
  _setmode(_fileno(stdout), _O_BINARY);
  for (char request[256]; std::fgets(request, sizeof request, stdin);) {
    std::puts(Answer(request).c_str());
    std::fflush(stdout);
  }
  return 0;
}
