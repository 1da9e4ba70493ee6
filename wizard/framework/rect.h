#pragma once

#include "common/win32.h"

// A RECT with the arithmetic that laying out a page needs.
struct Rect : RECT {
  constexpr Rect() : Rect(0, 0, 0, 0) {}
  constexpr Rect(int left_edge, int top_edge, int right_edge, int bottom_edge) {
    left = left_edge;
    top = top_edge;
    right = right_edge;
    bottom = bottom_edge;
  }
  constexpr Rect(const RECT& rect) : RECT(rect) {}

  static constexpr Rect At(int x, int y, int width, int height) { return {x, y, x + width, y + height}; }

  constexpr int Width() const { return right - left; }
  constexpr int Height() const { return bottom - top; }
  constexpr bool IsAllZero() const { return *this == Rect{}; }
  bool Contains(POINT point) const { return PtInRect(this, point); }

  constexpr Rect Moved(int dx, int dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
  // Moves each edge inwards by the margin of the same name.
  constexpr Rect Inset(const Rect& margins) const {
    return {left + margins.left, top + margins.top, right - margins.right, bottom - margins.bottom};
  }

  constexpr bool operator==(const Rect& other) const {
    return left == other.left && top == other.top && right == other.right && bottom == other.bottom;
  }
};
