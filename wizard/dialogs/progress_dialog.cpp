#include "wizard/dialogs/progress_dialog.h"

#include "resources/dialog_ids.h"
#include "resources/resource.h"
#include "wizard/framework/window_helpers.h"

#include <commctrl.h>

namespace {

constexpr int kDefaultDurationMs = 15000;
constexpr int kStartPosition = 30;
constexpr int kEndPosition = 130;
constexpr UINT_PTR kTimerId = 10000;
constexpr int kTickMs = 200;
constexpr float kSuddenStop = 100000;

}  // namespace

CProgressDialog::CProgressDialog(HANDLE worker) : CDialogImpl(IDD_CONFIG_PROGRESS), worker_(worker) {
  SetDuration(kDefaultDurationMs);
}

void CProgressDialog::SetDuration(int duration_ms) {
  if (duration_ms <= 0) return;
  duration_ms_ = duration_ms;
  ease_coefficient_ = EaseCoefficient(kEndPosition - kStartPosition, duration_ms);
}

float CProgressDialog::EaseCoefficient(int span, int duration) {
  if (duration <= 0) return kSuddenStop;
  return span > 0 ? span * 2.0 / duration / duration : 1;
}

int CProgressDialog::PositionAt(int elapsed_ms) const {
  const double remaining = duration_ms_ - elapsed_ms;
  return kEndPosition - static_cast<int>(remaining * (remaining * ease_coefficient_) * 0.5);
}

MessageResult CProgressDialog::ProcessWindowMessage(const WindowMessage& message) {
  switch (message.id) {
    case WM_INITDIALOG:
      OnInitDialog();
      return TRUE;
    case WM_TIMER:
      OnTimer();
      return kHandled;
    case WM_COMMAND:
      // Enter arrives as IDOK, Esc and WM_CLOSE as IDCANCEL. The loader takes a dialog that has ended while its worker
      // still runs for a failed load, so only the worker's end or the time running out may end it.
      return message.Command() == IDOK || message.Command() == IDCANCEL ? kHandled : kNotHandled;
    case WM_SYSCOMMAND:
      return message.SystemCommand() == SC_CLOSE ? kHandled : kNotHandled;
    default:
      return kNotHandled;
  }
}

void CProgressDialog::OnInitDialog() {
  progress_bar_ = GetDlgItem(Handle(), IDC_CONFIG_PROGRESS_BAR);
  OverrideCaption(title_);
  SendMessageW(progress_bar_, PBM_SETRANGE, 0, MAKELPARAM(0, kEndPosition));
  SendMessageW(progress_bar_, PBM_SETPOS, kStartPosition, 0);
  SetTimer(Handle(), kTimerId, kTickMs, nullptr);
  CenterWindow(Handle());
  ResumeThread(worker_);
  SetWindowIcons(Handle(), IDI_MAIN);
  EnableMenuItem(GetSystemMenu(Handle(), FALSE), SC_CLOSE, MF_BYCOMMAND | MF_DISABLED | MF_GRAYED);
}

void CProgressDialog::OnTimer() {
  if (DWORD exit_code; GetExitCodeThread(worker_, &exit_code) && exit_code == STILL_ACTIVE) {
    elapsed_ms_ += kTickMs;
    if (elapsed_ms_ < duration_ms_) {
      SendMessageW(progress_bar_, PBM_SETPOS, PositionAt(elapsed_ms_), 0);
      return;
    }
  }
  KillTimer(Handle(), kTimerId);
  End(IDOK);
}
