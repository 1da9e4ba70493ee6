// The last page: what went wrong, whether a reboot is due, and which of the installed products to start.
#pragma once

#include <string>

#include "wizard/pages/wizard_page_base.h"
#include "wizard/render/scroll_window.h"

class CInstallCompletePage final : public CWizardPageBase {
 public:
  CInstallCompletePage();

  // Once, when every task has finished. It also reports the results. False when there is nothing to list.
  bool BuildResultList();

 private:
  void OnCreate() override;
  MessageResult OnCommand(int command) override;

  // Returns the lower edge of what can be read.
  int AddResultTexts(const std::wstring& failures, const std::wstring& reboot_name);
  // Returns how many products got one.
  int AddRunBoxes(Rect box);
  void AddCheckBox(const std::wstring& text, const Rect& rect, int control_id, bool checked);

  void OnRebootBox();
  void OnFinish();
  static void Reboot();

  CScrollWindow list_;
};
