#pragma once

#include "wizard/pages/wizard_page_base.h"

// The extra offer, usually a browser: a picture, a few lines, and one check box for all products of the extra list.
class CSelectIEPage final : public CWizardPageBase {
 public:
  CSelectIEPage();

 private:
  void OnCreate() override;
  MessageResult OnCommand(int command) override;
  void OnShown() override;
  void PaintBody(HDC dc, const Rect& body) override;

  void OnNext();

  HWND offer_box_ = nullptr;
};
