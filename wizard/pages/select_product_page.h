// The first page: what will be installed, the optional products, the licence, and the choice between a quick and a
// custom install. With nothing to install it says so and offers only to finish.
#pragma once

#include <vector>

#include "wizard/pages/product_page_base.h"

class CSelectProductPage final : public CProductPageBase {
 public:
  CSelectProductPage();

  void PressDefault() override;

  // Whether there is anything to install.
  bool ListsProducts() const { return lists_products_; }
  // Returns how many optional products are ticked.
  int StoreSelection();

 private:
  struct ProductPlace {
    ProductList list;
    int index;
  };

  void OnCreate() override;
  MessageResult OnCommand(int command) override;
  void OnBecomingVisible() override;
  void OnShown() override;
  bool BeforeQuickInstall() override;

  void AddSubTitle();
  // Returns how many products it offers.
  int FillProductList();
  void CreateLicenseLine();
  void SayNothingToInstall();
  void OnLicenseBox();
  void OnBrowse(int position);

  // Those that were ticked when the page was made. A folder edit on this page goes by the position in here.
  std::vector<ProductPlace> selected_products_;
  bool lists_products_ = true;
};
