#include "installer/system/shell.h"

#include "common/com.h"
#include "installer/system/string_table.h"

#include <exdisp.h>
#include <shellapi.h>

namespace {

// ShellExecute's results up to this one are error codes.
constexpr INT_PTR kLastShellError = 32;

bool OpenInInternetExplorer(const std::wstring& address) {
  ComPtr<IWebBrowser2> browser;
  if (FAILED(CoCreateInstance(CLSID_InternetExplorer, nullptr, CLSCTX_SERVER, IID_IWebBrowser2, browser.PutVoid()))) {
    return false;
  }
  SHANDLE_PTR handle = 0;
  if (SUCCEEDED(browser->get_HWND(&handle)) && handle) {
    const auto window = reinterpret_cast<HWND>(handle);
    SetForegroundWindow(window);
    ShowWindow(window, SW_SHOWMAXIMIZED);
  }
  if (!address.empty()) {
    Variant target{address};
    Variant none;
    browser->Navigate2(&target, &none, &none, &none, &none);
  }
  return true;
}

}  // namespace

bool OpenUrlInBrowser(const std::wstring& address) {
  const HINSTANCE result = ShellExecuteW(nullptr, L"open", address.c_str(), L"", nullptr, SW_SHOW);
  return reinterpret_cast<INT_PTR>(result) > kLastShellError || OpenInInternetExplorer(address);
}

int MessageBoxFromResource(HWND owner, UINT text_id, const std::wstring& caption, UINT type) {
  // An empty box would only puzzle the user.
  const std::wstring text = ResourceString(text_id);
  return text.empty() ? 0 : MessageBoxW(owner, text.c_str(), caption.c_str(), type);
}
