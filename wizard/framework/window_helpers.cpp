#include "wizard/framework/window_helpers.h"

#include <algorithm>

namespace {

Rect WorkAreaNear(HWND window) {
  MONITORINFO monitor{.cbSize = sizeof monitor};
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
  return monitor.rcWork;
}

HICON LoadSharedIcon(int icon_id, int width_metric, int height_metric) {
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(icon_id), IMAGE_ICON,
                                       GetSystemMetrics(width_metric), GetSystemMetrics(height_metric), LR_SHARED));
}

}  // namespace

Rect ClientRectOf(HWND window) {
  Rect rect;
  GetClientRect(window, &rect);
  return rect;
}

Rect WindowRectOf(HWND window) {
  Rect rect;
  GetWindowRect(window, &rect);
  return rect;
}

Rect RectInParentOf(HWND window) {
  const Rect on_screen = WindowRectOf(window);
  POINT corner{on_screen.left, on_screen.top};
  ScreenToClient(GetParent(window), &corner);
  return Rect::At(corner.x, corner.y, on_screen.Width(), on_screen.Height());
}

void MoveWindowTo(HWND window, int x, int y) {
  SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CenterWindow(HWND window) {
  const HWND owner = GetWindow(window, GW_OWNER);
  const bool on_owner = owner && IsWindowVisible(owner) && !IsIconic(owner);
  const Rect work_area = WorkAreaNear(on_owner ? owner : window);
  const Rect around = on_owner ? WindowRectOf(owner) : work_area;
  const Rect rect = WindowRectOf(window);

  // A window larger than the work area keeps its top left corner in sight.
  const LONG x = std::min((around.left + around.right - rect.Width()) / 2, work_area.right - rect.Width());
  const LONG y = std::min((around.top + around.bottom - rect.Height()) / 2, work_area.bottom - rect.Height());
  MoveWindowTo(window, std::max(x, work_area.left), std::max(y, work_area.top));
}

void CenterWindowIfParked(HWND window) {
  // The system itself keeps minimised windows far to the left.
  if (!IsIconic(window) && WindowRectOf(window).right <= 0) CenterWindow(window);
}

void AddWindowStyle(HWND window, DWORD style) {
  SetWindowLongW(window, GWL_STYLE, GetWindowLongW(window, GWL_STYLE) | style);
}

void SetWindowIcons(HWND window, int icon_id) {
  const HICON big_icon = LoadSharedIcon(icon_id, SM_CXICON, SM_CYICON);
  const HICON small_icon = LoadSharedIcon(icon_id, SM_CXSMICON, SM_CYSMICON);
  SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_icon));
  SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon));
}

std::wstring WindowTextOf(HWND window, int max_length) {
  std::wstring text(max_length + 1, L'\0');
  text.resize(GetWindowTextW(window, text.data(), text.size()));
  return text;
}

bool IsBoxChecked(HWND check_box) { return SendMessageW(check_box, BM_GETCHECK, 0, 0) == BST_CHECKED; }

void SetBoxChecked(HWND check_box, bool checked) {
  SendMessageW(check_box, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}
