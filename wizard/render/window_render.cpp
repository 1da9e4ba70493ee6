#include "wizard/render/window_render.h"

#include "wizard/framework/gdi.h"
#include "wizard/framework/window_helpers.h"
#include "wizard/installer_access.h"

CWindowRender::CWindowRender() : background_color_(Config().GetFaceColor()) {}

MessageResult CWindowRender::ProcessPaintMessage(const WindowMessage& message) {
  if (message.id == WM_ERASEBKGND) return TRUE;
  if (message.id != WM_PAINT) return kNotHandled;
  PAINTSTRUCT paint;
  if (const HDC target = BeginPaint(GetHwnd(), &paint)) PaintBuffered(target);
  EndPaint(GetHwnd(), &paint);
  return kHandled;
}

bool CWindowRender::PaintBackground(HDC dc, const Rect& rect) { return FillSolidRect(dc, rect, background_color_); }

void CWindowRender::PaintBuffered(HDC target) {
  const Rect client = ClientRectOf(GetHwnd());
  const UniqueMemoryDc buffer{CreateCompatibleDC(target)};
  const UniqueBitmap bitmap{CreateCompatibleBitmap(target, client.Width(), client.Height())};
  if (!buffer || !bitmap) return;
  const ScopedSelection selection{buffer.Get(), bitmap.Get()};
  SetTextColor(buffer.Get(), text_color_);

  PrePaint(buffer.Get(), client);
  PaintBackground(buffer.Get(), client);
  Paint(buffer.Get(), client);
  PostPaint(buffer.Get(), client);
  BitBlt(target, 0, 0, client.Width(), client.Height(), buffer.Get(), 0, 0, SRCCOPY);
}
