#include "wizard/render/render_object_container.h"

#include <algorithm>
#include <tuple>

#include "wizard/render/text_frame_render.h"
#include "wizard/render/text_render.h"

#include <windowsx.h>

int CRenderObjectContainer::Add(IRenderObject* object) {
  if (!object) return -1;
  if (std::ranges::find(objects_, object, &UniqueRenderObject::get) == objects_.end()) objects_.emplace_back(object);
  return Count();
}

int CRenderObjectContainer::Remove(IRenderObject* object, bool destroy) {
  const auto entry = std::ranges::find(objects_, object, &UniqueRenderObject::get);
  if (entry == objects_.end()) return -1;
  if (!destroy) std::ignore = entry->release();
  objects_.erase(entry);
  return Count();
}

int CRenderObjectContainer::AddText(int id, const CStringItem& item, const Rect& rect, UINT flags, int background_mode,
                                    bool auto_size) {
  auto text = std::make_unique<CTextRender>(item, rect, flags, background_mode);
  text->SetId(id);
  text->SetAutoSize(auto_size);
  if (auto_size) text->CalcRect(nullptr, true);
  return Add(text.release());
}

int CRenderObjectContainer::AddLink(int id, const CStringItem& item, const std::wstring& address, const Rect& rect,
                                    UINT flags, int background_mode, bool auto_size) {
  AddText(id, item, rect, flags, background_mode, auto_size);
  auto& link = static_cast<CTextRender&>(*objects_.back());
  link.SetLink(address);
  link.SetMouseDisabled(false);
  return Count();
}

int CRenderObjectContainer::AddFramedText(int id, const CStringItem& item, const Rect& rect, int mode, bool auto_size) {
  auto frame = std::make_unique<CTextFrameRender>();
  frame->SetId(id);
  frame->SetTitle(item);
  frame->SetRect(rect);
  frame->SetMode(mode);
  frame->SetAutoSize(auto_size);
  return Add(frame.release());
}

IRenderObject* CRenderObjectContainer::FindById(int id) const {
  const auto entry = std::ranges::find(objects_, id, &IRenderObject::GetId);
  return entry == objects_.end() ? nullptr : entry->get();
}

IRenderObject* CRenderObjectContainer::At(int index) const {
  return index >= 0 && index < Count() ? objects_[index].get() : nullptr;
}

void CRenderObjectContainer::PaintAll(HDC dc, const Rect& paint_rect) const {
  for (const UniqueRenderObject& object : objects_) object->Draw(dc, paint_rect);
}

MessageResult CRenderObjectContainer::DispatchMouse(HWND window, const WindowMessage& message) const {
  if (message.id >= WM_MOUSEMOVE && message.id <= WM_XBUTTONUP) {
    const POINT point{GET_X_LPARAM(message.lparam), GET_Y_LPARAM(message.lparam)};
    for (IRenderObject* object : ObjectsUnder(point)) {
      if (object->OnMouseMessage(window, message.id, message.wparam, point)) return kHandled;
    }
  } else if (POINT point; message.id == WM_SETCURSOR && GetCursorPos(&point) && ScreenToClient(window, &point)) {
    for (IRenderObject* object : ObjectsUnder(point)) {
      if (object->OnSetCursor(window, LOWORD(message.lparam), HIWORD(message.lparam))) return TRUE;
    }
  }
  return kNotHandled;
}

std::vector<IRenderObject*> CRenderObjectContainer::ObjectsUnder(POINT point) const {
  std::vector<IRenderObject*> hit;
  for (const UniqueRenderObject& object : objects_) {
    if (!object->IsMouseDisabled() && object->HitTest(point)) hit.push_back(object.get());
  }
  return hit;
}
