// What the product page and the folder page share: a list with products' check boxes and folder edits, and taking the
// user's choices from it.
#pragma once

#include <string>

#include "installer/config/product_info.h"
#include "wizard/pages/folder_check.h"
#include "wizard/pages/wizard_page_base.h"
#include "wizard/render/scroll_window.h"
#include "wizard/wizard_ids.h"

class CProductPageBase : public CWizardPageBase {
 public:
  // An installed product's folder cannot change, and so is always good.
  static FolderVerdict CheckFolder(TakenFolders& taken, const ProductInfo& product, const std::wstring& path);
  static bool IsFolderMissingOrEmpty(const std::wstring& path);

 protected:
  using CWizardPageBase::CWizardPageBase;

  // Over the body, below the room for the sub-title.
  bool CreateList(const std::wstring& name, int control_id);

  // Copies the check boxes that exist into the ticks of a list's products, and returns how many are checked.
  int StoreTicks(ProductList products, ControlRange boxes);

  // The folders of installed products.
  static TakenFolders InstalledFolders();
  // Tells the user what is wrong with a folder that is not good.
  bool CheckFolderAndTell(TakenFolders& taken, const ProductInfo& product, const std::wstring& path);
  // Stores the folder of an edit, if the list has that edit, in the product. False when the folder was refused.
  bool StoreFolder(TakenFolders& taken, ProductInfo& product, int edit_id);
  // Lets the user pick the folder of a product of `products`, if the list has its edit.
  void BrowseForFolder(ProductList products, ProductInfo& product, int edit_id);

  CScrollWindow list_;

 private:
  void TellVerdict(FolderVerdict verdict, const ProductInfo& product);
  bool AcceptBrowsedFolder(ProductList products, const ProductInfo& product, std::wstring& path);
};
