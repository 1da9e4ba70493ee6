#include "wizard/framework/dialog.h"

int CDialogImpl::DoModal(HWND owner) {
  const INT_PTR result = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(template_id_), owner, DialogProc,
                                         reinterpret_cast<LPARAM>(this));
  window_ = nullptr;
  return result;
}

void CDialogImpl::OverrideCaption(const std::wstring& caption) {
  if (!caption.empty()) SetWindowTextW(window_, caption.c_str());
}

INT_PTR CALLBACK CDialogImpl::DialogProc(HWND window, UINT id, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<CDialogImpl*>(GetWindowLongPtrW(window, DWLP_USER));
  if (id == WM_INITDIALOG && !self) {
    self = reinterpret_cast<CDialogImpl*>(lparam);
    self->window_ = window;
    SetWindowLongPtrW(window, DWLP_USER, lparam);
  }
  const MessageResult result = self ? self->ProcessWindowMessage({id, wparam, lparam}) : kNotHandled;
  if (!result) return FALSE;
  if (id == WM_INITDIALOG) return *result;
  SetWindowLongPtrW(window, DWLP_MSGRESULT, *result);
  return TRUE;
}
