// The base of every window with a class of its own. Like all of the wizard, for the UI thread only.
#pragma once

#include <string>

#include "wizard/framework/message.h"
#include "wizard/framework/rect.h"

class CWindowImpl {
 public:
  CWindowImpl(const CWindowImpl&) = delete;
  CWindowImpl& operator=(const CWindowImpl&) = delete;
  // Destroys a window that still exists. The message map is not asked any more by then.
  virtual ~CWindowImpl();

  // Registers the window class if need be. Null on failure.
  HWND Create(HWND parent, const Rect& rect, const std::wstring& name, DWORD style, DWORD ex_style = 0,
              int control_id = 0);

  // Null before the window is created and after it is destroyed.
  HWND Handle() const { return window_; }
  // The object outlives its window, so ask again after anything that runs a message loop of its own.
  bool Exists() const { return window_ != nullptr; }
  bool IsVisible() const { return window_ && IsWindowVisible(window_); }

 protected:
  explicit CWindowImpl(const wchar_t* class_name) : class_name_(class_name) {}

  // The message map. What it does not handle goes to DefWindowProc.
  virtual MessageResult ProcessWindowMessage(const WindowMessage& message) = 0;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT id, WPARAM wparam, LPARAM lparam);

  const wchar_t* class_name_;
  HWND window_ = nullptr;
};
