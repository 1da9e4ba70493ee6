// Says that the configuration is being loaded. It closes itself when the worker has ended or the time is up, and the
// user cannot close it.
#pragma once

#include <string>

#include "wizard/framework/dialog.h"

class CProgressDialog final : public CDialogImpl {
 public:
  // Only watches the thread, whose handle stays the caller's.
  explicit CProgressDialog(HANDLE worker);

  // An empty title keeps the template's caption.
  std::wstring& Title() { return title_; }
  // Ignores a duration that is not positive.
  void SetDuration(int duration_ms);

  // The bar rises quickly at first and slows down to reach its end exactly when the time is up.
  int PositionAt(int elapsed_ms) const;
  // The constant braking that covers `span` in `duration`.
  static float EaseCoefficient(int span, int duration);

 private:
  MessageResult ProcessWindowMessage(const WindowMessage& message) override;
  void OnInitDialog();
  void OnTimer();

  std::wstring title_;
  int duration_ms_ = 0;
  int elapsed_ms_ = 0;
  float ease_coefficient_ = 0;
  HANDLE worker_;
  HWND progress_bar_ = nullptr;
};
