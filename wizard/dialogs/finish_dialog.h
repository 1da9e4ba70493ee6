#pragma once

#include <string>

#include "wizard/framework/dialog.h"

// Explains why the installer stays in the notification area, and for how long. Ends with IDOK for staying and IDCANCEL
// for closing the program now.
class CFinishDialog final : public CDialogImpl {
 public:
  CFinishDialog();

  void Set(std::wstring caption, int seconds_left);

 private:
  MessageResult ProcessWindowMessage(const WindowMessage& message) override;
  void ShowMinutesLeft();

  std::wstring caption_;
  int seconds_left_ = 0;
};
