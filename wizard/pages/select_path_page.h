#pragma once

#include "wizard/pages/wizard_page_base.h"

// Names one place for all products, where the folder page has one for each. The main window does not use it, and it
// has no options in setup.ini.
class CSelectPathPage final : public CWizardPageBase {
 public:
  CSelectPathPage();

 private:
  void OnCreate() override;
  MessageResult OnCommand(int command) override;
};
