// Everyday operations on any window or standard control.
#pragma once

#include <string>

#include "wizard/framework/rect.h"

Rect ClientRectOf(HWND window);
// In screen coordinates.
Rect WindowRectOf(HWND window);
// In the client coordinates of the window's parent.
Rect RectInParentOf(HWND window);

// Neither resizes nor activates.
void MoveWindowTo(HWND window, int x, int y);
// Centres a top-level window on its owner when that is on screen, otherwise in the work area. The window stays inside
// the work area.
void CenterWindow(HWND window);
// Centres a window that was moved out of sight beyond the left edge of the screen, and leaves any other where it is.
void CenterWindowIfParked(HWND window);

void AddWindowStyle(HWND window, DWORD style);
// Sets the big and the small icon from one icon resource.
void SetWindowIcons(HWND window, int icon_id);
// At most `max_length` characters.
std::wstring WindowTextOf(HWND window, int max_length);

bool IsBoxChecked(HWND check_box);
void SetBoxChecked(HWND check_box, bool checked);
