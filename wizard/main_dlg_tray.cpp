// The main window out of sight: minimised to the notification area during the install, and seeding after it.
#include <algorithm>

#include "common/text.h"
#include "installer/system/string_table.h"
#include "wizard/dialogs/finish_dialog.h"
#include "wizard/framework/window_helpers.h"
#include "wizard/installer_access.h"
#include "wizard/main_dlg.h"
#include "wizard/wizard_ids.h"

#include <shellapi.h>

namespace {

constexpr UINT kTrayIconId = 0x81;
// The record as Windows 2000 knows it, which every later shell accepts.
constexpr DWORD kTrayRecordSize = 936;
static_assert(offsetof(NOTIFYICONDATAW, dwInfoFlags) + sizeof(DWORD) == kTrayRecordSize);
constexpr UINT kBalloonTimeoutMs = 5000;
constexpr UINT kGameCheckPeriodMs = 2000;
constexpr UINT kSeedCheckPeriodMs = 60000;

}  // namespace

MessageResult CMainDlg::OnSysCommand(const WindowMessage& message) {
  if (message.SystemCommand() == SC_MINIMIZE && install_page_.IsVisible()) {
    OnMinimize();
    return kHandled;
  }
  if (message.SystemCommand() == SC_RESTORE) {
    DefWindowProcW(Handle(), message.id, message.wparam, message.lparam);
    CenterWindowIfParked(Handle());
    return kHandled;
  }
  return kNotHandled;
}

void CMainDlg::OnMinimize() { ShowWindow(Handle(), SW_HIDE); }

void CMainDlg::OnSize(WPARAM kind) {
  if (kind == SIZE_RESTORED) UpdateTrayIcon(false);
  if (kind == SIZE_MINIMIZED) ShowProgressBalloon();
}

void CMainDlg::OnShowWindow(bool shown) {
  if (seeding_) return;
  if (shown) {
    UpdateTrayIcon(false);
  } else {
    ShowProgressBalloon();
  }
}

void CMainDlg::ShowProgressBalloon() {
  if (install_page_.IsVisible()) UpdateTrayIcon(true, ResourceString(IDS_TRAY_INSTALLING), true);
}

void CMainDlg::OnTrayNotify(UINT mouse_message) {
  if (mouse_message != WM_LBUTTONUP) return;
  if (seeding_) {
    if (!seeding_notice_open_) ShowSeedingNotice();
    return;
  }
  if (!IsVisible()) ShowWindow(Handle(), SW_SHOW);
  if (IsIconic(Handle())) ShowWindow(Handle(), SW_RESTORE);
  CenterWindow(Handle());
  BringWindowToTop(Handle());
}

void CMainDlg::OnFinish() {
  seeding_ = true;
  seeding_start_tick_ = GetTickCount();
  if (!InstallManager().AnySucceeded()) {
    UpdateTrayIcon(false);
    Quit(kNormalExitCode);
    return;
  }
  ShowWindow(Handle(), SW_HIDE);
  UpdateTrayIcon(true, Config().GetTitle().text);
  StartSeedingTimers();
}

void CMainDlg::StartSeedingTimers() {
  KillTimer(Handle(), TIMER_SEED_END);
  SetTimer(Handle(), TIMER_SEED_END, Config().GetSeedingSeconds() * 1000, nullptr);
  SetTimer(Handle(), TIMER_QUIT_CHECK, kGameCheckPeriodMs, nullptr);
  SetTimer(Handle(), TIMER_SEED_CHECK, kSeedCheckPeriodMs, nullptr);
}

void CMainDlg::OnSeedingTimer(UINT_PTR timer) {
  const bool seeding_is_over = timer == TIMER_SEED_END || (timer == TIMER_QUIT_CHECK && Config().IsGameRunning()) ||
                               (timer == TIMER_SEED_CHECK && !InstallManager().CheckSeeding(SecondsSeeded()));
  if (!seeding_is_over) return;
  KillTimer(Handle(), timer);
  Quit(kNormalExitCode);
}

int CMainDlg::SecondsSeeded() const { return (GetTickCount() - seeding_start_tick_) / 1000; }

void CMainDlg::ShowSeedingNotice() {
  CFinishDialog notice;
  notice.Set(Config().GetTitle().text, std::max(0, Config().GetSeedingSeconds() - SecondsSeeded()));
  seeding_notice_open_ = true;
  UpdateTrayIcon(false);
  const int answer = notice.DoModal(GetActiveWindow());
  seeding_notice_open_ = false;
  if (answer == IDCANCEL) {
    Quit(kNormalExitCode);
  } else if (Exists()) {
    UpdateTrayIcon(true, Config().GetTitle().text);
  }
}

void CMainDlg::UpdateTrayIcon(bool show, std::optional<std::wstring> text, bool balloon) {
  NOTIFYICONDATAW icon{.cbSize = kTrayRecordSize,
                       .hWnd = Handle(),
                       .uID = kTrayIconId,
                       .uCallbackMessage = UM_TRAYNOTIFY,
                       .hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_TRAY))};
  if (destroyed_ || !show) {
    Shell_NotifyIconW(NIM_DELETE, &icon);
    return;
  }
  if (!text) return;
  icon.uFlags = NIF_MESSAGE | NIF_ICON | (balloon ? NIF_INFO : NIF_TIP);
  icon.uTimeout = kBalloonTimeoutMs;
  CopyText(icon.szTip, *text);
  CopyText(icon.szInfo, *text);
  CopyText(icon.szInfoTitle, Config().GetTitle().text);
  // Adding after a failed change also brings back an icon that a restarted shell has lost.
  if (!Shell_NotifyIconW(NIM_MODIFY, &icon)) Shell_NotifyIconW(NIM_ADD, &icon);
}
