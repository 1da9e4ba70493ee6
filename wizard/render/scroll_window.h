// The scrolling list of a page: controls and render objects side by side. The commands of its controls go to the page.
#pragma once

#include <variant>
#include <vector>

#include "wizard/framework/message_loop.h"
#include "wizard/framework/window.h"
#include "wizard/render/text_render.h"
#include "wizard/render/window_render.h"

// The operations that add or remove return the new count, or -1 when they refuse. What is `owned` is destroyed when it
// leaves the list.
class CScrollWindow final : public CWindowImpl, private CWindowRender, public CMessageFilter {
 public:
  CScrollWindow() : CWindowImpl(L"ScrollWindow") {}
  ~CScrollWindow() override;

  // As a visible child of the page, whose Tab order runs through the list's controls.
  HWND Create(HWND page, const Rect& rect, const std::wstring& name, int control_id);

  // The window must be a child of the list.
  int AddWindow(HWND child, bool owned);
  int AddRenderObject(IRenderObject* object, bool owned);
  // With `measure` the text takes the size that it needs.
  int AddText(const CStringItem& item, const Rect& rect, UINT flags, int background_mode, bool measure);
  CTextRender* AddTextObject(const CStringItem& item, const Rect& rect, UINT flags, int background_mode, bool measure);
  int RemoveWindow(HWND child) { return Remove(child); }
  int RemoveRenderObject(IRenderObject* object) { return Remove(object); }
  void Clear();

  int Count() const { return static_cast<int>(items_.size()); }
  // Null when the list has no such control.
  HWND FindControl(int control_id) const { return GetDlgItem(Handle(), control_id); }

  void EnableScrollBars(bool enable) { scroll_bars_enabled_ = enable; }
  // Fits the bars to the items. Call it after filling the list; it does not move the items.
  void UpdateScrollBars();
  // `code` is that of a scroll message.
  void Scroll(int code, int thumb_position, bool vertical);

  // Takes the mouse wheel while the pointer is over the list, wherever the focus is.
  bool PreTranslateMessage(MSG& message) override;

 private:
  using Content = std::variant<HWND, IRenderObject*>;

  struct Item {
    Content content;
    Rect rect;  // where it stands before any scrolling
    bool owned;
  };

  MessageResult ProcessWindowMessage(const WindowMessage& message) override;
  HWND GetHwnd() const override { return Handle(); }
  void Paint(HDC dc, const Rect& client) override;

  void OnCreate();
  void OnDestroy();
  void OnMouseWheel(int delta);

  int Remove(Content content);
  static void DestroyIfOwned(const Item& item);
  void FitScrollBar(int bar, int content_extent, int client_extent);
  void PlaceItems(int dx, int dy);

  std::vector<Item> items_;
  bool scroll_bars_enabled_ = true;
};
