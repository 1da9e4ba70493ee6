// Mix-in that paints a window without flicker: into a bitmap first, then onto the screen in one copy.
#pragma once

#include "wizard/framework/message.h"
#include "wizard/framework/rect.h"

class CWindowRender {
 public:
  virtual ~CWindowRender() = default;

 protected:
  CWindowRender();

  // Takes WM_PAINT and WM_ERASEBKGND.
  MessageResult ProcessPaintMessage(const WindowMessage& message);

  virtual HWND GetHwnd() const = 0;

  // The steps of one painting, in their order.
  virtual void PrePaint(HDC, const Rect&) {}
  virtual bool PaintBackground(HDC dc, const Rect& rect);
  virtual void Paint(HDC, const Rect&) {}
  virtual void PostPaint(HDC, const Rect&) {}

 private:
  void PaintBuffered(HDC target);

  COLORREF text_color_ = GetSysColor(COLOR_MENUTEXT);
  COLORREF background_color_;
};
