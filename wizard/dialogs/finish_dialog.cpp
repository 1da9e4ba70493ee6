#include "wizard/dialogs/finish_dialog.h"

#include <utility>

#include "common/format.h"
#include "installer/system/string_table.h"
#include "resources/dialog_ids.h"
#include "wizard/framework/window_helpers.h"

namespace {

constexpr UINT_PTR kCountdownTimerId = 0;
constexpr UINT kCountdownTickMs = 1000;

}  // namespace

CFinishDialog::CFinishDialog() : CDialogImpl(IDD_SEEDING_NOTICE) {}

void CFinishDialog::Set(std::wstring caption, int seconds_left) {
  caption_ = std::move(caption);
  seconds_left_ = seconds_left;
}

MessageResult CFinishDialog::ProcessWindowMessage(const WindowMessage& message) {
  switch (message.id) {
    case WM_INITDIALOG:
      ShowMinutesLeft();
      OverrideCaption(caption_);
      CenterWindow(Handle());
      SetTimer(Handle(), kCountdownTimerId, kCountdownTickMs, nullptr);
      return TRUE;
    case WM_TIMER:
      if (seconds_left_ > 0) --seconds_left_;
      ShowMinutesLeft();
      return kHandled;
    case WM_COMMAND:
      if (message.Command() != IDOK && message.Command() != IDCANCEL) return kNotHandled;
      End(message.Command());
      return kHandled;
    default:
      return kNotHandled;
  }
}

void CFinishDialog::ShowMinutesLeft() {
  SetDlgItemTextW(Handle(), IDC_SEEDING_TEXT, Format(ResourceString(IDS_SEEDING_NOTICE), seconds_left_ / 60).c_str());
}
