// The messages, commands and control ids that the main window and its pages share. UM_TASKSTATECHANGED and ID_INSTALL
// belong with them, but the application sends those and so declares them.
#pragma once

#include "installer/app/installer_ui.h"

// From the notification area; lParam is the mouse message.
inline constexpr UINT UM_TRAYNOTIFY = WM_USER + 1001;
// From a page that is configured not to show; wParam is its index.
inline constexpr UINT UM_SKIPPAGE = WM_USER + 1003;
// From the first page when it is about to minimise the window, which must not flash up before.
inline constexpr UINT UM_HIDEFORPAGE = WM_USER + 1004;

enum WizardCommand : int {
  ID_BACK = 104,
  ID_QUICK_INSTALL = 105,
  ID_MINIMIZE = 108,
  ID_NOTHING_TO_INSTALL = 109,
  ID_NEXT = 113,
  ID_INSTALL_DONE = 125,
  ID_FINISH = 133,
  ID_ABOUT = 57664,
};

enum WizardControl : int {
  IDC_SELECT_PRODUCT_PAGE = 101,
  IDC_PRODUCT_LIST = 102,
  IDC_LICENSE_BOX = 111,
  IDC_DETAIL_PATH_PAGE = 114,
  IDC_PATH_LIST = 115,
  IDC_BROWSER_PAGE = 116,
  IDC_EXTRA_OFFER_BOX = 117,
  IDC_INSTALL_PAGE = 121,
  IDC_INSTALL_PROGRESS = 123,
  IDC_COMPLETE_PAGE = 124,
  IDC_REBOOT_BOX = 126,
  IDC_RESULT_LIST = 130,
};

// The ids of a control that a list has once for each product or task.
struct ControlRange {
  constexpr int At(int index) const { return first + index; }
  constexpr bool Contains(int id) const { return id >= first && id < first + count; }
  // Beyond the count an id may be another range's.
  constexpr bool HasRoomFor(int index) const { return index >= 0 && index < count; }
  constexpr int IndexOf(int id) const { return id - first; }

  int first;
  int count;
};

// On the product page.
inline constexpr ControlRange kProductBoxes{10000, 200};
// On the folder page.
inline constexpr ControlRange kOptionalBrowseButtons{10000, 200};
inline constexpr ControlRange kFixedBrowseButtons{10200, 100};
inline constexpr ControlRange kFolderPageBoxes{10300, 100};
inline constexpr ControlRange kFixedFolderEdits{10400, 100};
inline constexpr ControlRange kOptionalFolderEdits{10700, 200};
// On the results page.
inline constexpr ControlRange kRunBoxes{10600, 99};
