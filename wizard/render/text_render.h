#pragma once

#include <string>

#include "installer/config/string_item.h"
#include "wizard/render/render_object.h"

// A styled text. With an address and the mouse enabled it is a link.
class CTextRender : public CRenderObjectBase {
 public:
  CTextRender() = default;
  // `flags` are DrawText's; `background_mode` is TRANSPARENT or OPAQUE.
  CTextRender(const CStringItem& item, const Rect& rect, UINT flags, int background_mode);

  const CStringItem& GetText() const { return item_; }
  void SetText(const CStringItem& item) { item_ = item; }
  const std::wstring& GetLink() const { return link_; }
  void SetLink(const std::wstring& address) { link_ = address; }
  bool HasLink() const { return !link_.empty(); }

  // The setters return the previous value.
  UINT GetFlags() const { return flags_; }
  UINT SetFlags(UINT flags) { return std::exchange(flags_, flags); }
  int GetBackgroundMode() const { return background_mode_; }
  int SetBackgroundMode(int mode) { return std::exchange(background_mode_, mode); }

  bool CalcRect(Rect* out, bool apply) override;
  void Draw(HDC dc, const Rect& paint_rect) override;
  bool OnMouseMessage(HWND window, UINT message, WPARAM wparam, POINT point) override;
  bool OnSetCursor(HWND window, UINT hit_test, UINT mouse_message) override;

 private:
  CStringItem item_;
  std::wstring link_;
  UINT flags_ = 0;
  int background_mode_ = TRANSPARENT;
};
