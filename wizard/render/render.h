// Drawing the configuration's styled texts and pictures.
#pragma once

#include <string_view>

#include "installer/config/common_image.h"
#include "installer/config/string_item.h"
#include "wizard/framework/rect.h"

// All of these do nothing without a device context, and leave it as they found it.
class CRender {
 public:
  // A null font stands for the normal one.
  static void DrawText(HDC dc, std::wstring_view text, Rect rect, UINT format, COLORREF color, int background_mode,
                       HFONT font);
  static void DrawItem(HDC dc, const CStringItem& item, const Rect& rect, UINT format, int background_mode);
  // The text's extent, at (0, 0).
  static Rect MeasureText(HDC dc, HFONT font, std::wstring_view text, UINT format = 0);

  static void DrawPicture(HDC dc, int x, int y, IPicture* picture, int transparent_color);
  // Draws an image of the configuration, if there is one of that id.
  static void DrawImageCentered(HDC dc, int image_id, const Rect& area);
};
