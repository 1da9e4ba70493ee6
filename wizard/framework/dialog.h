// The base of the modal dialogs, each made from a template among the executable's resources.
#pragma once

#include <string>

#include "wizard/framework/message.h"

class CDialogImpl {
 public:
  CDialogImpl(const CDialogImpl&) = delete;
  CDialogImpl& operator=(const CDialogImpl&) = delete;
  virtual ~CDialogImpl() = default;

  // Runs the dialog and returns what it was ended with; -1 when it cannot be created.
  int DoModal(HWND owner);

 protected:
  explicit CDialogImpl(int template_id) : template_id_(template_id) {}

  // The message map. For WM_INITDIALOG the result TRUE lets the dialog manager place the focus.
  virtual MessageResult ProcessWindowMessage(const WindowMessage& message) = 0;

  HWND Handle() const { return window_; }
  void End(int result) { EndDialog(window_, result); }
  // An empty text keeps the template's caption.
  void OverrideCaption(const std::wstring& caption);

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT id, WPARAM wparam, LPARAM lparam);

  int template_id_;
  HWND window_ = nullptr;
};
