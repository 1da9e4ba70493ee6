#include "wizard/framework/dialog_resize.h"

#include "wizard/framework/window_helpers.h"

void CDialogResize::InitDialogResize(HWND window) {
  AddWindowStyle(window, WS_CLIPCHILDREN);
  const Rect rect = WindowRectOf(window);
  min_track_size_ = POINT{rect.Width(), rect.Height()};
}

MessageResult CDialogResize::ProcessResizeMessage(const WindowMessage& message) const {
  if (message.id != WM_GETMINMAXINFO || !min_track_size_) return kNotHandled;
  reinterpret_cast<MINMAXINFO*>(message.lparam)->ptMinTrackSize = *min_track_size_;
  return kHandled;
}
