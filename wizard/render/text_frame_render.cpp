#include "wizard/render/text_frame_render.h"

#include "wizard/framework/gdi.h"
#include "wizard/installer_access.h"
#include "wizard/render/render.h"

namespace {

constexpr int kTitleIndent = 20;
constexpr int kTitlePadding = 10;

}  // namespace

CTextFrameRender::CTextFrameRender() : background_color_(Config().GetFaceColor()) {}

void CTextFrameRender::Draw(HDC dc, const Rect&) {
  const Rect frame = GetRect();
  Draw3dRect(dc, frame, frame_color_, frame_color_);

  const Rect extent = CRender::MeasureText(dc, Config().GetFont(title_.font_index), title_.text);
  Rect title = extent.Moved(frame.left + kTitleIndent, frame.top - extent.Height() / 2);
  InflateRect(&title, kTitlePadding, 0);
  FillSolidRect(dc, title, background_color_);
  CRender::DrawItem(dc, title_, title, frame_flags_, TRANSPARENT);
}
