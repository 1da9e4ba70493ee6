#include "wizard/pages/select_detail_path_page.h"

#include <algorithm>

#include "installer/system/string_table.h"
#include "wizard/installer_access.h"
#include "wizard/pages/product_rows.h"

namespace {

// How the rows of one product list differ from the other's.
struct Section {
  ProductList products;
  CStringItem ProductPageTexts::*header;
  ControlRange edits;
  ControlRange browse_buttons;
  int note_gap;
};

constexpr Section kFixedSection{ProductList::Fixed, &ProductPageTexts::fixed_product_text, kFixedFolderEdits,
                                kFixedBrowseButtons, 5};
constexpr Section kOptionalSection{ProductList::Optional, &ProductPageTexts::optional_product_text,
                                   kOptionalFolderEdits, kOptionalBrowseButtons, 2};
constexpr Section kSections[] = {kFixedSection, kOptionalSection};

constexpr int kNameStep = 25;
constexpr int kNoteStep = 25;
constexpr int kFolderStep = 30;
constexpr int kFolderLabelWidth = 60;
constexpr int kEditRightMargin = 40;
constexpr int kEditHeight = 24;
constexpr int kBrowseGap = 2;
constexpr int kBrowseWidth = 50;

// The products that get a row. Beyond the smallest id range of a row, its controls would take other rows' ids.
int RowCount(const Section& section) {
  int capacity = std::min(section.edits.count, section.browse_buttons.count);
  if (section.products == ProductList::Optional) capacity = std::min(capacity, kFolderPageBoxes.count);
  return std::min(Config().GetProductCount(section.products), capacity);
}

void WriteFolderRow(CProductRows& rows, const Section& section, const ProductInfo& product, int index) {
  CScrollWindow& list = rows.List();
  const Rect row = rows.ControlRow();
  list.AddText({L"安装路径："}, row, DT_SINGLELINE | DT_BOTTOM, TRANSPARENT, false);

  const Rect edit{row.left + kFolderLabelWidth, row.top, row.right - kEditRightMargin, row.top + kEditHeight};
  const DWORD edit_style = ES_AUTOHSCROLL | (product.installed ? ES_READONLY : 0);
  list.AddWindow(CWizardPageBase::CreateEdit(list.Handle(), product.install_dir, edit, section.edits.At(index),
                                             edit_style, WS_EX_CLIENTEDGE),
                 true);
  if (product.installed) {
    const Rect note = edit.Moved(0, kEditHeight + section.note_gap);
    list.AddText({ResourceString(IDS_FOLDER_FIXED_BY_UPGRADE)}, note, 0, TRANSPARENT, true);
    rows.Advance(kNoteStep);
  }

  const Rect browse = Rect::At(edit.right + kBrowseGap, edit.top, kBrowseWidth, kEditHeight);
  list.AddWindow(CWizardPageBase::CreateButton(list.Handle(), ResourceString(IDS_BROWSE), browse,
                                               section.browse_buttons.At(index), product.installed ? WS_DISABLED : 0),
                 true);
  rows.Advance(kFolderStep);
}

void WriteSection(CProductRows& rows, const Section& section) {
  const int count = Config().GetProductCount(section.products);
  if (Config().GetUpToDateCount(section.products) == count) return;
  rows.AddHeader(Config().GetProductPageTexts().*section.header);
  for (int i = 0; i < RowCount(section); ++i) {
    const ProductInfo& product = Config().GetProduct(section.products, i);
    if (product.IsUpToDate() || product.name.IsEmpty()) continue;
    if (section.products == ProductList::Fixed) {
      rows.AddLabel(product, product.name.text, rows.ControlRow());
    } else {
      rows.AddCheckBox(product, kFolderPageBoxes.At(i));
    }
    rows.Advance(kNameStep);
    if (product.HasPackage()) WriteFolderRow(rows, section, product, i);
  }
}

}  // namespace

CSelectDetailPathPage::CSelectDetailPathPage() : CProductPageBase(kPageDetailPath) {
  SetButton(kFirstSlot, ID_BACK, IDS_BACK);
  SetButton(kDefaultSlot, ID_INSTALL, IDS_NEXT);
  OfferCancelButton(kLastSlot);
  SetTitleId(IDS_TITLE_DETAIL_PATH);
}

void CSelectDetailPathPage::OnCreate() {
  CreateList(L"PathList", IDC_PATH_LIST);
  CreateButtons();
}

void CSelectDetailPathPage::OnBecomingVisible() {
  CProductRows::Fill(list_, [](CProductRows& rows) {
    WriteSection(rows, kFixedSection);
    rows.Advance(CProductRows::kSectionGap);
    WriteSection(rows, kOptionalSection);
  });
}

void CSelectDetailPathPage::OnShown() { TheApp().ReportStatus(InstcompStatus::PathPageShown); }

MessageResult CSelectDetailPathPage::OnCommand(int command) {
  if (command == ID_INSTALL) {
    OnNext();
    return kHandled;
  }
  for (const Section& section : kSections) {
    if (!section.browse_buttons.Contains(command)) continue;
    const int index = section.browse_buttons.IndexOf(command);
    BrowseForFolder(section.products, Config().GetProduct(section.products, index), section.edits.At(index));
    return kHandled;
  }
  return kNotHandled;
}

void CSelectDetailPathPage::OnNext() {
  StoreOptionalChoices();
  if (!ValidateFolders()) return;
  if (RequireSelection()) {
    ForwardCommand(ID_QUICK_INSTALL);
  } else {
    ShowAgain();
  }
}

bool CSelectDetailPathPage::BeforeBack() {
  StoreOptionalChoices();
  return !ValidateFolders();
}

int CSelectDetailPathPage::StoreOptionalChoices() { return StoreTicks(ProductList::Optional, kFolderPageBoxes); }

bool CSelectDetailPathPage::ValidateFolders() {
  TakenFolders taken = InstalledFolders();
  for (const Section& section : kSections) {
    for (int i = 0; i < RowCount(section); ++i) {
      ProductInfo& product = Config().GetProduct(section.products, i);
      if (section.products == ProductList::Optional && !product.checked) continue;
      if (!StoreFolder(taken, product, section.edits.At(i))) return false;
    }
  }
  return true;
}
