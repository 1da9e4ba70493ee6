// Mix-in for windows that are laid out once: it keeps them from being sized below that layout.
#pragma once

#include <optional>

#include "wizard/framework/message.h"

class CDialogResize {
 protected:
  // Takes the window's present size as its smallest, and keeps the window from painting over its controls.
  void InitDialogResize(HWND window);
  MessageResult ProcessResizeMessage(const WindowMessage& message) const;

 private:
  std::optional<POINT> min_track_size_;
};
