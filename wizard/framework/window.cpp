#include "wizard/framework/window.h"

CWindowImpl::~CWindowImpl() {
  if (!window_) return;
  SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  DestroyWindow(window_);
}

HWND CWindowImpl::Create(HWND parent, const Rect& rect, const std::wstring& name, DWORD style, DWORD ex_style,
                         int control_id) {
  if (window_) return nullptr;
  const WNDCLASSEXW window_class{.cbSize = sizeof window_class,
                                 .style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS,
                                 .lpfnWndProc = WindowProc,
                                 .hInstance = GetModuleHandleW(nullptr),
                                 .hCursor = LoadCursorW(nullptr, IDC_ARROW),
                                 .hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1),
                                 .lpszClassName = class_name_};
  if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;
  return CreateWindowExW(ex_style, class_name_, name.c_str(), style, rect.left, rect.top, rect.Width(), rect.Height(),
                         parent, reinterpret_cast<HMENU>(control_id), window_class.hInstance, this);
}

LRESULT CALLBACK CWindowImpl::WindowProc(HWND window, UINT id, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<CWindowImpl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (id == WM_NCCREATE && !self) {
    self = static_cast<CWindowImpl*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  const MessageResult result = self ? self->ProcessWindowMessage({id, wparam, lparam}) : kNotHandled;
  if (id == WM_NCDESTROY && self) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    self->window_ = nullptr;
  }
  return result ? *result : DefWindowProcW(window, id, wparam, lparam);
}
