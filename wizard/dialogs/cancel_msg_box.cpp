#include "wizard/dialogs/cancel_msg_box.h"

#include <utility>

#include "resources/dialog_ids.h"
#include "resources/resource.h"
#include "wizard/framework/window_helpers.h"

CCancelMsgBox::CCancelMsgBox(std::wstring caption)
    : CDialogImpl(IDD_CANCEL_CONFIRMATION), caption_(std::move(caption)) {}

MessageResult CCancelMsgBox::ProcessWindowMessage(const WindowMessage& message) {
  switch (message.id) {
    case WM_INITDIALOG:
      SetWindowIcons(Handle(), IDI_MAIN);
      OverrideCaption(caption_);
      CenterWindow(Handle());
      return TRUE;
    case WM_COMMAND:
      return OnCommand(message.Command());
    default:
      return kNotHandled;
  }
}

MessageResult CCancelMsgBox::OnCommand(int command) {
  switch (command) {
    case IDC_CONTINUE_INSTALL:
    case IDCANCEL:  // Esc and the close box dismiss the question, not the install
      End(IDOK);
      return kHandled;
    case IDC_CANCEL_INSTALL:
      End(IDCANCEL);
      return kHandled;
    default:
      return kNotHandled;
  }
}
