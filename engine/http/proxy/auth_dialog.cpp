#include "engine/http/proxy/auth_dialog.h"

#include "common/format.h"
#include "common/text.h"
#include "common/thread.h"
#include "engine/http/proxy/auth_dialog_ids.h"

// The module that holds this code also holds the dialog's template.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

using UniqueHook = Unique<HHOOK, UnhookWindowsHookEx>;

thread_local HWND t_dialog = nullptr;

// Makes Tab, Enter and Escape work in the modeless dialog.
LRESULT CALLBACK AuthDialogHookProc(int code, WPARAM wparam, LPARAM lparam) {
  MSG* const message = reinterpret_cast<MSG*>(lparam);
  if (code == HC_ACTION && wparam == PM_REMOVE && message->message >= WM_KEYFIRST && message->message <= WM_KEYLAST &&
      IsDialogMessageW(t_dialog, message)) {
    message->message = WM_NULL;
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

}  // namespace

// Lives as long as the dialog's thread needs it.
class AuthDialog::Window {
 public:
  Window(const ProxyCredential& credential, Remember remember)
      : credential_(credential), remember_(std::move(remember)) {}

  void AuthDialogThread(HWND owner) {
    t_dialog = CreateDialogParamW(reinterpret_cast<HINSTANCE>(&__ImageBase), MAKEINTRESOURCEW(IDD_PROXY_AUTH),
                                  IsWindow(owner) ? owner : nullptr, AuthDialogProc, reinterpret_cast<LPARAM>(this));
    // Tasks are waiting for an answer.
    if (!t_dialog) return Cancel();

    handle_ = t_dialog;
    const UniqueHook hook{SetWindowsHookExW(WH_GETMESSAGE, AuthDialogHookProc, nullptr, GetCurrentThreadId())};
    if (!dismissed_) ShowWindow(t_dialog, SW_SHOW);
    MSG message;
    while (!dismissed_ && !answered_ && GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    DestroyWindow(handle_.exchange(nullptr));
  }

  // These two are for other threads.
  bool IsAnswered() const { return answered_; }
  void Dismiss() {
    dismissed_ = true;
    if (const HWND handle = handle_) PostMessageW(handle, WM_DESTROY, 0, 0);
  }

 private:
  static INT_PTR CALLBACK AuthDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_INITDIALOG) SetWindowLongPtrW(dialog, DWLP_USER, lparam);
    auto* const self = reinterpret_cast<Window*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (message == WM_INITDIALOG) {
      self->OnInit(dialog);
    } else if (message == WM_COMMAND && LOWORD(wparam) == IDOK) {
      self->OnOk(dialog);
    } else if (message == WM_COMMAND && LOWORD(wparam) == IDCANCEL) {
      self->Cancel();
    } else if (message == WM_DESTROY) {
      PostQuitMessage(0);
    } else {
      return FALSE;
    }
    return TRUE;
  }

  void OnInit(HWND dialog) const {
    SetWindowTextW(dialog, Format(L"连接到%s", FieldText(credential_.host)).c_str());
    const bool is_http = KindOf(credential_.proxy_type) == ProxyKind::Http;
    SetDlgItemTextW(dialog, IDC_PROXY_KIND, is_http ? L"HTTP Proxy Authorization" : L"SOCKS Proxy Authorization");
    SendDlgItemMessageW(dialog, IDC_PROXY_USER, CB_LIMITTEXT, std::size(credential_.user) - 1, 0);
    SendDlgItemMessageW(dialog, IDC_PROXY_PASSWORD, EM_LIMITTEXT, std::size(credential_.password) - 1, 0);
    CheckDlgButton(dialog, IDC_PROXY_REMEMBER, BST_CHECKED);
  }

  void OnOk(HWND dialog) {
    GetDlgItemTextW(dialog, IDC_PROXY_USER, credential_.user, std::size(credential_.user));
    GetDlgItemTextW(dialog, IDC_PROXY_PASSWORD, credential_.password, std::size(credential_.password));
    credential_.remember = IsDlgButtonChecked(dialog, IDC_PROXY_REMEMBER) == BST_CHECKED;
    if (credential_.remember) remember_(credential_);
    Answer();
  }

  void Cancel() {
    credential_.cancelled = 1;
    Answer();
  }

  void Answer() {
    if (answered_.exchange(true)) return;
    PostProxyCredential(credential_);
    PostQuitMessage(0);
  }

  ProxyCredential credential_;
  const Remember remember_;
  std::atomic<HWND> handle_ = nullptr;
  std::atomic<bool> answered_ = false;
  std::atomic<bool> dismissed_ = false;
};

std::unique_ptr<AuthDialog> AuthDialog::Open(const ProxyCredential& credential, HWND owner, Remember remember) {
  auto dialog = std::make_unique<AuthDialog>();
  dialog->window_ = std::make_shared<Window>(credential, std::move(remember));
  dialog->thread_ = StartThread([window = dialog->window_, owner] { window->AuthDialogThread(owner); });
  return dialog->thread_ ? std::move(dialog) : nullptr;
}

AuthDialog::~AuthDialog() {
  // An answered dialog goes away by itself.
  if (!thread_ || IsAnswered()) return;
  window_->Dismiss();
  // The owner window may belong to this thread, and destroying the dialog sends it messages.
  const HANDLE thread = thread_.Get();
  MSG message;
  while (MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_SENDMESSAGE) == WAIT_OBJECT_0 + 1) {
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

bool AuthDialog::IsAnswered() const { return window_->IsAnswered(); }
