// Scoped use of device contexts.
#pragma once

#include "wizard/framework/rect.h"

// Keeps a font or a bitmap selected into a device context.
class ScopedSelection {
 public:
  ScopedSelection(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {}
  ScopedSelection(const ScopedSelection&) = delete;
  ScopedSelection& operator=(const ScopedSelection&) = delete;
  ~ScopedSelection() {
    if (previous_) SelectObject(dc_, previous_);
  }

 private:
  HDC dc_;
  HGDIOBJ previous_;
};

// The screen's device context, for measuring text.
class ScreenDc {
 public:
  ScreenDc() = default;
  ScreenDc(const ScreenDc&) = delete;
  ScreenDc& operator=(const ScreenDc&) = delete;
  ~ScreenDc() { ReleaseDC(nullptr, dc_); }

  HDC Get() const { return dc_; }

 private:
  HDC dc_ = GetDC(nullptr);
};

bool FillSolidRect(HDC dc, const Rect& rect, COLORREF color);
// A one-pixel outline along the inside of the rectangle.
void Draw3dRect(HDC dc, const Rect& rect, COLORREF top_left, COLORREF bottom_right);
