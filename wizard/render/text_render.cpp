#include "wizard/render/text_render.h"

#include "installer/system/shell.h"
#include "wizard/framework/gdi.h"
#include "wizard/installer_access.h"
#include "wizard/render/render.h"

namespace {

constexpr UINT kAlignmentFlags = DT_CENTER | DT_RIGHT | DT_VCENTER | DT_BOTTOM;

}  // namespace

CTextRender::CTextRender(const CStringItem& item, const Rect& rect, UINT flags, int background_mode)
    : item_(item), flags_(flags), background_mode_(background_mode) {
  SetRect(rect);
}

bool CTextRender::CalcRect(Rect* out, bool apply) {
  if (!out && !apply) return false;
  const ScreenDc screen;
  const HFONT font = Config().GetFont(item_.font_index);
  const Rect extent = CRender::MeasureText(screen.Get(), font, item_.text, flags_ & ~kAlignmentFlags);
  const Rect measured = extent.Moved(GetRect().left, GetRect().top);
  if (out) *out = measured;
  if (apply && GetAutoSize()) SetRect(measured);
  return true;
}

void CTextRender::Draw(HDC dc, const Rect&) {
  if (!GetRect().IsAllZero()) CRender::DrawItem(dc, item_, GetRect(), flags_, background_mode_);
}

bool CTextRender::OnMouseMessage(HWND, UINT message, WPARAM, POINT) {
  if (!IsMouseDisabled() && HasLink() && message == WM_LBUTTONDOWN) OpenUrlInBrowser(link_);
  return false;
}

bool CTextRender::OnSetCursor(HWND, UINT, UINT) {
  SetCursor(LoadCursorW(nullptr, HasLink() ? IDC_HAND : IDC_ARROW));
  return true;
}
