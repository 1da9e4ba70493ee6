#include "wizard/pages/select_path_page.h"

#include "common/format.h"
#include "installer/system/string_table.h"
#include "installer/system/system_checks.h"
#include "wizard/wizard_ids.h"

#include <shlobj.h>

namespace {

constexpr Rect kFrameMargins{40, 40, 40, 40};
// From the frame's bottom right corner.
constexpr Rect kChangeButton{-120, -44, -40, -20};
constexpr Rect kTextMargins{60, 80, 0, 0};
constexpr int kTextStep = 30;

}  // namespace

CSelectPathPage::CSelectPathPage() : CWizardPageBase(kNoPageIndex) {
  if (!IsFirstShownPage()) SetButton(kFirstSlot, ID_BACK, IDS_BACK);
  SetButton(kDefaultSlot, ID_INSTALL, IDS_NEXT);
  SetTitleId(IDS_TITLE_SELECT_PATH);
}

void CSelectPathPage::OnCreate() {
  const Rect frame = GetContentRect().Inset(kFrameMargins);
  CreateButton(Handle(), ResourceString(IDS_CHANGE_FOLDER), kChangeButton.Moved(frame.right, frame.bottom), ID_NEXT);
  CreateButtons();

  // Each object goes by the id of its text.
  Objects().AddFramedText(IDS_INSTALL_FOLDER, {ResourceString(IDS_INSTALL_FOLDER)}, frame, TRANSPARENT, false);
  const Rect line = GetContentRect().Inset(kTextMargins);
  const std::wstring location = Format(ResourceString(IDS_NEW_INSTALL_LOCATION), GetSpecialFolder(CSIDL_PROGRAM_FILES));
  Objects().AddText(IDS_NEW_INSTALL_LOCATION, {location}, line, 0, TRANSPARENT, true);
  Objects().AddText(IDS_UPGRADE_LOCATION, {ResourceString(IDS_UPGRADE_LOCATION)}, line.Moved(0, kTextStep), 0,
                    TRANSPARENT, true);
}

MessageResult CSelectPathPage::OnCommand(int command) {
  if (command != ID_NEXT && command != ID_INSTALL) return kNotHandled;
  ForwardCommand(command);
  return kHandled;
}
