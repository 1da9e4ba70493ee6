#pragma once

#include <string>

#include "wizard/framework/dialog.h"

// Asks whether a running install is really to be cancelled. Ends with IDCANCEL for yes and IDOK for going on.
class CCancelMsgBox final : public CDialogImpl {
 public:
  explicit CCancelMsgBox(std::wstring caption);

 private:
  MessageResult ProcessWindowMessage(const WindowMessage& message) override;
  MessageResult OnCommand(int command);

  std::wstring caption_;
};
