#include "wizard/render/scroll_window.h"

#include <algorithm>

#include "wizard/framework/window_helpers.h"

namespace {

constexpr int kMargin = 10;
constexpr int kWheelStep = 20;

struct BarState {
  int first;
  int last;  // the largest position
  int page;
  int position;
};

BarState ReadBar(HWND window, int bar) {
  SCROLLINFO info{.cbSize = sizeof info, .fMask = SIF_RANGE | SIF_PAGE | SIF_POS};
  // A bar that is hidden keeps the range of a longer content.
  const bool shown = GetWindowLongW(window, GWL_STYLE) & (bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL);
  if (!shown || !GetScrollInfo(window, bar, &info)) return {};
  const int page = info.nPage;
  return {info.nMin, std::max(info.nMin, info.nMax - page + 1), page, info.nPos};
}

int WantedPosition(const BarState& bar, int code, int thumb_position) {
  switch (code) {
    case SB_LINEUP:
      return bar.position - 1;
    case SB_LINEDOWN:
      return bar.position + 1;
    case SB_PAGEUP:
      return bar.position - bar.page;
    case SB_PAGEDOWN:
      return bar.position + bar.page;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
      return thumb_position;
    case SB_TOP:
      return bar.first;
    case SB_BOTTOM:
      return bar.last;
    default:
      return bar.position;
  }
}

}  // namespace

CScrollWindow::~CScrollWindow() {
  if (Exists()) DestroyWindow(Handle());
  Clear();
}

HWND CScrollWindow::Create(HWND page, const Rect& rect, const std::wstring& name, int control_id) {
  return CWindowImpl::Create(page, rect, name, WS_CHILD | WS_VISIBLE, WS_EX_CONTROLPARENT, control_id);
}

int CScrollWindow::AddWindow(HWND child, bool owned) {
  if (!Exists() || GetParent(child) != Handle()) return -1;
  items_.push_back({child, RectInParentOf(child), owned});
  return Count();
}

int CScrollWindow::AddRenderObject(IRenderObject* object, bool owned) {
  if (!object) return -1;
  items_.push_back({object, object->GetRect(), owned});
  return Count();
}

int CScrollWindow::AddText(const CStringItem& item, const Rect& rect, UINT flags, int background_mode, bool measure) {
  AddTextObject(item, rect, flags, background_mode, measure);
  return Count();
}

CTextRender* CScrollWindow::AddTextObject(const CStringItem& item, const Rect& rect, UINT flags, int background_mode,
                                          bool measure) {
  auto text = std::make_unique<CTextRender>(item, rect, flags, background_mode);
  if (measure) text->CalcRect(nullptr, true);
  AddRenderObject(text.get(), true);
  return text.release();
}

int CScrollWindow::Remove(Content content) {
  const auto entry = std::ranges::find(items_, content, &Item::content);
  if (entry == items_.end()) return -1;
  const Item item = *entry;
  items_.erase(entry);
  DestroyIfOwned(item);
  return Count();
}

void CScrollWindow::Clear() {
  for (const Item& item : std::exchange(items_, {})) DestroyIfOwned(item);
}

void CScrollWindow::DestroyIfOwned(const Item& item) {
  if (!item.owned) return;
  if (const HWND* child = std::get_if<HWND>(&item.content)) {
    DestroyWindow(*child);
  } else {
    std::get<IRenderObject*>(item.content)->Destroy();
  }
}

void CScrollWindow::UpdateScrollBars() {
  if (items_.empty()) {
    ShowScrollBar(Handle(), SB_BOTH, FALSE);
    return;
  }
  Rect bounds;
  for (const Item& item : items_) {
    bounds = {std::min(bounds.left, item.rect.left), std::min(bounds.top, item.rect.top),
              std::max(bounds.right, item.rect.right), std::max(bounds.bottom, item.rect.bottom)};
  }
  InflateRect(&bounds, kMargin, kMargin);
  // Showing or hiding one bar changes the room that the other has to fit.
  FitScrollBar(SB_VERT, bounds.Height(), ClientRectOf(Handle()).Height());
  FitScrollBar(SB_HORZ, bounds.Width(), ClientRectOf(Handle()).Width());
}

void CScrollWindow::FitScrollBar(int bar, int content_extent, int client_extent) {
  const bool needed = scroll_bars_enabled_ && client_extent < content_extent;
  if (needed) {
    const int page = client_extent / 2;
    const SCROLLINFO info{.cbSize = sizeof info,
                          .fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL,
                          .nMin = 0,
                          .nMax = content_extent - client_extent + page,
                          .nPage = static_cast<UINT>(page),
                          .nPos = 0};
    SetScrollInfo(Handle(), bar, &info, TRUE);
  }
  ShowScrollBar(Handle(), bar, needed);
}

void CScrollWindow::Scroll(int code, int thumb_position, bool vertical) {
  const int bar = vertical ? SB_VERT : SB_HORZ;
  const BarState state = ReadBar(Handle(), bar);
  const int position = std::clamp(WantedPosition(state, code, thumb_position), state.first, state.last);
  if (position == state.position) return;
  SetScrollPos(Handle(), bar, position, TRUE);

  SendMessageW(Handle(), WM_SETREDRAW, FALSE, 0);
  PlaceItems(vertical ? 0 : -position, vertical ? -position : 0);
  SendMessageW(Handle(), WM_SETREDRAW, TRUE, 0);
  RedrawWindow(Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void CScrollWindow::PlaceItems(int dx, int dy) {
  for (const Item& item : items_) {
    const Rect rect = item.rect.Moved(dx, dy);
    if (const HWND* child = std::get_if<HWND>(&item.content)) {
      MoveWindow(*child, rect.left, rect.top, rect.Width(), rect.Height(), TRUE);
    } else {
      std::get<IRenderObject*>(item.content)->SetRect(rect);
    }
  }
}

bool CScrollWindow::PreTranslateMessage(MSG& message) {
  POINT pointer;
  if (message.message != WM_MOUSEWHEEL || !IsVisible()) return false;
  if (!GetCursorPos(&pointer) || !WindowRectOf(Handle()).Contains(pointer)) return false;
  SendMessageW(Handle(), message.message, message.wParam, message.lParam);
  return true;
}

MessageResult CScrollWindow::ProcessWindowMessage(const WindowMessage& message) {
  switch (message.id) {
    case WM_CREATE:
      OnCreate();
      return kHandled;
    case WM_DESTROY:
      OnDestroy();
      return kHandled;
    case WM_SIZE:
      UpdateScrollBars();
      return kHandled;
    case WM_COMMAND:
      return SendMessageW(GetParent(Handle()), WM_COMMAND, message.wparam, message.lparam);
    case WM_VSCROLL:
      Scroll(LOWORD(message.wparam), HIWORD(message.wparam), true);
      return kHandled;
    case WM_MOUSEWHEEL:
      OnMouseWheel(GET_WHEEL_DELTA_WPARAM(message.wparam));
      return TRUE;
    default:
      return ProcessPaintMessage(message);
  }
}

void CScrollWindow::Paint(HDC dc, const Rect& client) {
  for (const Item& item : items_) {
    if (IRenderObject* const* object = std::get_if<IRenderObject*>(&item.content)) (*object)->Draw(dc, client);
  }
}

void CScrollWindow::OnCreate() {
  AddWindowStyle(Handle(), WS_CLIPCHILDREN);
  SetFocus(Handle());
  if (CMessageLoop* loop = CMessageLoop::Current()) loop->AddMessageFilter(this);
}

void CScrollWindow::OnDestroy() {
  if (CMessageLoop* loop = CMessageLoop::Current()) loop->RemoveMessageFilter(this);
  Clear();
}

void CScrollWindow::OnMouseWheel(int delta) {
  Scroll(SB_THUMBTRACK, ReadBar(Handle(), SB_VERT).position + (delta > 0 ? -kWheelStep : kWheelStep), true);
}
