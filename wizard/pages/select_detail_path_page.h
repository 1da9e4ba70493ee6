// The page of a custom install: a folder for every product, and the optional products once more.
#pragma once

#include "wizard/pages/product_page_base.h"

class CSelectDetailPathPage final : public CProductPageBase {
 public:
  CSelectDetailPathPage();

  // Returns how many optional products are ticked.
  int StoreOptionalChoices();
  // Stores the folders of the products to install. At the first that is refused it tells the user and answers false.
  bool ValidateFolders();

 private:
  void OnCreate() override;
  MessageResult OnCommand(int command) override;
  void OnBecomingVisible() override;
  void OnShown() override;
  bool BeforeBack() override;

  void OnNext();
};
