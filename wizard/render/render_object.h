// What a page or a list paints itself instead of making a control for it.
#pragma once

#include <memory>
#include <utility>

#include "wizard/framework/rect.h"

// Lives on the heap and ends through Destroy.
class IRenderObject {
 public:
  virtual void Destroy() = 0;

  virtual int GetId() const = 0;
  // Returns the previous id.
  virtual int SetId(int id) = 0;

  virtual bool GetAutoSize() const = 0;
  virtual void SetAutoSize(bool auto_size) = 0;
  // Gives the rectangle that the content needs; with `apply`, an auto-sized object takes it. False when the object
  // has nothing to measure.
  virtual bool CalcRect(Rect* out, bool apply) = 0;
  virtual Rect GetRect() const = 0;
  virtual void SetRect(const Rect& rect) = 0;

  virtual void Draw(HDC dc, const Rect& paint_rect) = 0;

  virtual bool IsMouseDisabled() const = 0;
  // Returns the previous value.
  virtual bool SetMouseDisabled(bool disabled) = 0;
  virtual bool HitTest(POINT point) const = 0;
  // Both answer whether the object has taken the message.
  virtual bool OnMouseMessage(HWND window, UINT message, WPARAM wparam, POINT point) = 0;
  virtual bool OnSetCursor(HWND window, UINT hit_test, UINT mouse_message) = 0;

 protected:
  virtual ~IRenderObject() = default;
};

struct RenderObjectDestroyer {
  void operator()(IRenderObject* object) const { object->Destroy(); }
};

using UniqueRenderObject = std::unique_ptr<IRenderObject, RenderObjectDestroyer>;

// An object that draws nothing and ignores the mouse.
class CRenderObjectBase : public IRenderObject {
 public:
  void Destroy() override { delete this; }

  int GetId() const override { return id_; }
  int SetId(int id) override { return std::exchange(id_, id); }

  bool GetAutoSize() const override { return auto_size_; }
  void SetAutoSize(bool auto_size) override { auto_size_ = auto_size; }
  bool CalcRect(Rect* out, bool) override {
    if (out) *out = rect_;
    return false;
  }
  Rect GetRect() const override { return rect_; }
  void SetRect(const Rect& rect) override { rect_ = rect; }

  void Draw(HDC, const Rect&) override {}

  bool IsMouseDisabled() const override { return mouse_disabled_; }
  bool SetMouseDisabled(bool disabled) override { return std::exchange(mouse_disabled_, disabled); }
  bool HitTest(POINT point) const override { return rect_.Contains(point); }
  bool OnMouseMessage(HWND, UINT, WPARAM, POINT) override { return false; }
  bool OnSetCursor(HWND, UINT, UINT) override { return false; }

 private:
  int id_ = 0;
  Rect rect_;
  bool mouse_disabled_ = true;
  bool auto_size_ = true;
};
