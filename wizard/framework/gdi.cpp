#include "wizard/framework/gdi.h"

bool FillSolidRect(HDC dc, const Rect& rect, COLORREF color) {
  const COLORREF previous = SetBkColor(dc, color);
  if (previous == CLR_INVALID) return false;
  ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &rect, nullptr, 0, nullptr);
  SetBkColor(dc, previous);
  return true;
}

void Draw3dRect(HDC dc, const Rect& rect, COLORREF top_left, COLORREF bottom_right) {
  FillSolidRect(dc, {rect.left, rect.top, rect.right - 1, rect.top + 1}, top_left);
  FillSolidRect(dc, {rect.left, rect.top, rect.left + 1, rect.bottom - 1}, top_left);
  FillSolidRect(dc, {rect.right - 1, rect.top, rect.right, rect.bottom}, bottom_right);
  FillSolidRect(dc, {rect.left, rect.bottom - 1, rect.right, rect.bottom}, bottom_right);
}
