// A page's render objects, in painting order.
#pragma once

#include <string>
#include <vector>

#include "installer/config/string_item.h"
#include "wizard/framework/message.h"
#include "wizard/render/render_object.h"

// The operations that add or remove return the new count, or -1 when they refuse.
class CRenderObjectContainer {
 public:
  // Takes the object over, unless it is in the list already.
  int Add(IRenderObject* object);
  // Without `destroy` the object is the caller's again.
  int Remove(IRenderObject* object, bool destroy);
  void DeleteAll() { objects_.clear(); }

  int AddText(int id, const CStringItem& item, const Rect& rect, UINT flags, int background_mode, bool auto_size);
  int AddLink(int id, const CStringItem& item, const std::wstring& address, const Rect& rect, UINT flags,
              int background_mode, bool auto_size);
  int AddFramedText(int id, const CStringItem& item, const Rect& rect, int mode, bool auto_size);

  int Count() const { return static_cast<int>(objects_.size()); }
  // Null when there is no such object.
  IRenderObject* FindById(int id) const;
  IRenderObject* At(int index) const;

  void PaintAll(HDC dc, const Rect& paint_rect) const;
  // Offers a mouse message or WM_SETCURSOR to the objects under the pointer.
  MessageResult DispatchMouse(HWND window, const WindowMessage& message) const;

 private:
  std::vector<IRenderObject*> ObjectsUnder(POINT point) const;

  std::vector<UniqueRenderObject> objects_;
};
