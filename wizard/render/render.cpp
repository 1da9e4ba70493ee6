#include "wizard/render/render.h"

#include "wizard/framework/gdi.h"
#include "wizard/installer_access.h"

#include <olectl.h>

namespace {

constexpr int kUnboundedExtent = 10000;

// Null for an icon or a metafile.
HBITMAP BitmapOf(IPicture* picture) {
  SHORT type = PICTYPE_NONE;
  OLE_HANDLE handle = 0;
  if (FAILED(picture->get_Type(&type)) || type != PICTYPE_BITMAP || FAILED(picture->get_Handle(&handle)))
    return nullptr;
  return reinterpret_cast<HBITMAP>(handle);
}

}  // namespace

void CRender::DrawText(HDC dc, std::wstring_view text, Rect rect, UINT format, COLORREF color, int background_mode,
                       HFONT font) {
  if (!dc || text.empty()) return;
  const int previous_mode = SetBkMode(dc, background_mode);
  const ScopedSelection selection{dc, font ? font : Config().GetFont(kFontNormal)};
  const COLORREF previous_color = SetTextColor(dc, color);
  ::DrawTextW(dc, text.data(), text.size(), &rect, format);
  SetTextColor(dc, previous_color);
  SetBkMode(dc, previous_mode);
}

void CRender::DrawItem(HDC dc, const CStringItem& item, const Rect& rect, UINT format, int background_mode) {
  DrawText(dc, item.text, rect, format, item.color, background_mode, Config().GetFont(item.font_index));
}

Rect CRender::MeasureText(HDC dc, HFONT font, std::wstring_view text, UINT format) {
  if (!dc || text.empty()) return {};
  const ScopedSelection selection{dc, font};
  Rect extent{0, 0, kUnboundedExtent, kUnboundedExtent};
  ::DrawTextW(dc, text.data(), text.size(), &extent, format | DT_CALCRECT);
  return extent;
}

void CRender::DrawPicture(HDC dc, int x, int y, IPicture* picture, int transparent_color) {
  SIZE himetric{};
  if (!dc || !picture || FAILED(picture->get_Width(&himetric.cx)) || FAILED(picture->get_Height(&himetric.cy))) return;
  const SIZE size = PictureSizeToPixels(himetric);

  const HBITMAP bitmap = transparent_color == kNoTransparentColor ? nullptr : BitmapOf(picture);
  if (!bitmap) {
    picture->Render(dc, x, y, size.cx, size.cy, 0, himetric.cy, himetric.cx, -himetric.cy, nullptr);
    return;
  }
  const UniqueMemoryDc source{CreateCompatibleDC(dc)};
  const ScopedSelection selection{source.Get(), bitmap};
  TransparentBlt(dc, x, y, size.cx, size.cy, source.Get(), 0, 0, size.cx, size.cy, transparent_color);
}

void CRender::DrawImageCentered(HDC dc, int image_id, const Rect& area) {
  const ComPtr<IPicture> picture = Config().GetImage(image_id);
  int width = 0;
  int height = 0;
  if (!GetPictureSize(picture.Get(), width, height)) return;
  DrawPicture(dc, (area.left + area.right - width) / 2, (area.top + area.bottom - height) / 2, picture.Get(),
              Config().GetImageTransparentColor(image_id));
}
