#pragma once

#include "wizard/render/render.h"
#include "wizard/render/render_object.h"

// An image of the configuration, centred in the object's rectangle.
class CImageRender : public CRenderObjectBase {
 public:
  int GetImageId() const { return image_id_; }
  void SetImageId(int image_id) { image_id_ = image_id; }

  void Draw(HDC dc, const Rect&) override {
    if (!GetRect().IsAllZero()) CRender::DrawImageCentered(dc, image_id_, GetRect());
  }

 private:
  int image_id_ = kNoImage;
};
