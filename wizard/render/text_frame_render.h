#pragma once

#include "installer/config/string_item.h"
#include "wizard/render/render_object.h"

// A group box: an outline whose top line is interrupted by a title.
class CTextFrameRender : public CRenderObjectBase {
 public:
  CTextFrameRender();

  void SetTitle(const CStringItem& title) { title_ = title; }

  // The setters return the previous value. The flags are DrawText's, for the title.
  UINT GetFrameFlags() const { return frame_flags_; }
  UINT SetFrameFlags(UINT flags) { return std::exchange(frame_flags_, flags); }
  COLORREF GetBackgroundColor() const { return background_color_; }
  COLORREF SetBackgroundColor(COLORREF color) { return std::exchange(background_color_, color); }
  // Kept for the owner; drawing does not look at it.
  int GetMode() const { return mode_; }
  int SetMode(int mode) { return std::exchange(mode_, mode); }

  void Draw(HDC dc, const Rect& paint_rect) override;

 private:
  UINT frame_flags_ = DT_SINGLELINE | DT_VCENTER | DT_CENTER;
  COLORREF frame_color_ = GetSysColor(COLOR_GRAYTEXT);
  COLORREF background_color_;
  CStringItem title_;
  int mode_ = 1;
};
