#include "wizard/pages/select_product_page.h"

#include <algorithm>

#include "common/format.h"
#include "common/text.h"
#include "installer/system/maker_url.h"
#include "installer/system/string_table.h"
#include "wizard/framework/gdi.h"
#include "wizard/framework/window_helpers.h"
#include "wizard/installer_access.h"
#include "wizard/pages/product_rows.h"

namespace {

enum TextId { kSubTitleText = 0, kSubText = 1, kPromptText = 2, kLicenseLink = 146 };

constexpr SIZE kQuickInstallSize{90, 34};
constexpr int kSubTitleHeight = 28;
constexpr int kPromptDrop = 20;
constexpr int kToInstallStep = 30;
constexpr int kUpToDateStep = 20;
constexpr int kOptionalStep = 25;
constexpr POINT kLicenseOffset{10, 12};
// What a check box needs beyond its text.
constexpr SIZE kLicenseBoxPadding{16, 5};
constexpr COLORREF kLinkColor = RGB(0, 0, 255);

bool IsListedToInstall(const ProductInfo& product) { return !product.IsUpToDate() && !product.name.IsEmpty(); }

InstallKind InstallKindOf(const ProductInfo& product) {
  if (!product.installed) return InstallKind::New;
  return product.IsUpToDate() ? InstallKind::Current : InstallKind::Upgrade;
}

void WriteToInstallSection(CProductRows& rows) {
  rows.AddHeader(Config().GetProductPageTexts().fixed_product_text);
  for (const ProductInfo& product : Config().GetProductList(ProductList::Fixed)) {
    if (!IsListedToInstall(product)) continue;
    rows.AddLabel(product, product.alias.empty() ? product.name.text : product.alias, rows.TextRow());
    rows.Advance(kToInstallStep);
  }
}

void WriteUpToDateSection(CProductRows& rows) {
  rows.AddHeader(Config().GetProductPageTexts().installed_product_text);
  for (const ProductInfo& product : Config().GetProductList(ProductList::Fixed)) {
    if (!product.IsUpToDate() || product.name.IsEmpty()) continue;
    const Rect rect = rows.AddLogo(product) ? rows.TextRow().Inset(CProductRows::kLogoIndent) : rows.TextRow();
    rows.List().AddText(product.name, rect, DT_SINGLELINE | DT_VCENTER, TRANSPARENT, true);
    rows.Advance(kUpToDateStep);
  }
}

void WriteOptionalSection(CProductRows& rows) {
  for (int i = 0; i < Config().GetProductCount(ProductList::Optional) && kProductBoxes.HasRoomFor(i); ++i) {
    const ProductInfo& product = Config().GetProduct(ProductList::Optional, i);
    if (product.name.IsEmpty()) continue;
    rows.AddCheckBox(product, kProductBoxes.At(i));
    rows.Advance(kOptionalStep);
  }
}

// The address goes to the shell, which would run anything that setup.ini names.
std::wstring LicenseAddress() {
  const std::wstring configured = ToLower(Config().GetLicenseUrl());
  return IsMakerUrl(configured) ? configured : ResourceString(IDS_LICENSE_URL);
}

}  // namespace

CSelectProductPage::CSelectProductPage() : CProductPageBase(kPageSelectProduct) {
  SetButton(kFirstSlot, ID_NEXT, IDS_CUSTOM_INSTALL);
  SetButton(kDefaultSlot, ID_QUICK_INSTALL, IDS_QUICK_INSTALL, kQuickInstallSize);
  SetTitleId(IDS_TITLE_SELECT_PRODUCT);
}

void CSelectProductPage::OnCreate() {
  for (const ProductList list : {ProductList::Fixed, ProductList::Optional}) {
    for (int i = 0; i < Config().GetProductCount(list); ++i) {
      if (Config().GetProduct(list, i).checked) selected_products_.push_back({list, i});
    }
  }
  AddSubTitle();
  lists_products_ = FillProductList() > 0;
  if (lists_products_) {
    if (Config().IsPageHidden(kPageDetailPath)) RemoveButton(kFirstSlot);
    CreateLicenseLine();
  } else {
    SayNothingToInstall();
  }
  CreateButtons();
}

void CSelectProductPage::AddSubTitle() {
  const ProductPageTexts& texts = Config().GetProductPageTexts();
  const Rect area = GetBodyRect().Inset({texts.sub_text_margin, 0, texts.sub_text_margin, 0});
  const Rect title{area.left, area.top, area.right, area.top + kSubTitleHeight};
  const Rect text{area.left, title.bottom, area.right, area.top + texts.sub_text_height};
  Objects().AddText(kSubTitleText, texts.sub_title, title, DT_CENTER, TRANSPARENT, false);
  Objects().AddText(kSubText, texts.sub_text, text, DT_WORDBREAK, TRANSPARENT, false);
}

int CSelectProductPage::FillProductList() {
  if (!CreateList(L"OptionalProduct", IDC_PRODUCT_LIST)) return 0;
  const std::vector<ProductInfo>& fixed = Config().GetProductList(ProductList::Fixed);
  const int up_to_date_count = Config().GetUpToDateCount(ProductList::Fixed);
  const bool any_to_install = up_to_date_count < std::ssize(fixed);
  TheApp().SetInstallKind(any_to_install ? InstallKindOf(fixed.back()) : InstallKind::Current);

  CProductRows::Fill(list_, [&](CProductRows& rows) {
    if (any_to_install) WriteToInstallSection(rows);
    if (up_to_date_count > 0) WriteUpToDateSection(rows);
    rows.Advance(CProductRows::kSectionGap);
    WriteOptionalSection(rows);
  });
  return std::ranges::count_if(fixed, IsListedToInstall) + Config().GetProductCount(ProductList::Optional);
}

void CSelectProductPage::CreateLicenseLine() {
  const std::wstring& company = Config().GetCompany();
  const std::wstring text =
      company.empty() ? ResourceString(IDS_ACCEPT_LICENSE) : Format(L"我同意%s的许可证协议", company);
  const Rect extent = MeasureText(ScreenDc{}.Get(), Config().GetFont(kFontNormal), text);
  const Rect content = GetContentRect();
  const Rect box = Rect::At(content.left + kLicenseOffset.x, content.bottom + kLicenseOffset.y,
                            extent.Width() + kLicenseBoxPadding.cx, extent.Height() + kLicenseBoxPadding.cy);
  SetBoxChecked(CreateButton(Handle(), text, box, IDC_LICENSE_BOX, BS_AUTOCHECKBOX | BS_TOP), true);

  const CStringItem link{ResourceString(IDS_VIEW_LICENSE), kFontNormalUnderline, kLinkColor};
  Objects().AddLink(kLicenseLink, link, LicenseAddress(), box.Moved(box.Width(), 0), DT_SINGLELINE, TRANSPARENT, true);
}

void CSelectProductPage::SayNothingToInstall() {
  ResetPageState();
  RemoveButton(kFirstSlot);
  SetButton(kDefaultSlot, ID_NOTHING_TO_INSTALL, IDS_FINISH);
  SetTitleId(IDS_TITLE_NOTHING_TO_INSTALL);

  const ProductPageTexts& texts = Config().GetProductPageTexts();
  if (texts.all_product_installed_prompt.IsEmpty()) return;
  ShowWindow(list_.Handle(), SW_HIDE);
  const Rect rect =
      RectInParentOf(list_.Handle()).Inset({texts.sub_text_margin, kPromptDrop, texts.sub_text_margin, 0});
  Objects().AddText(kPromptText, texts.all_product_installed_prompt, rect, 0, TRANSPARENT, true);
}

MessageResult CSelectProductPage::OnCommand(int command) {
  if (command == ID_NEXT) {
    StoreSelection();
    ForwardCommand(ID_NEXT);
  } else if (command == IDC_LICENSE_BOX) {
    OnLicenseBox();
  } else if (command == ID_NOTHING_TO_INSTALL) {
    ForwardCommand(IDCANCEL);
  } else if (kFixedBrowseButtons.Contains(command)) {
    OnBrowse(kFixedBrowseButtons.IndexOf(command));
  } else {
    return kNotHandled;
  }
  return kHandled;
}

void CSelectProductPage::OnLicenseBox() {
  const bool accepted = IsBoxChecked(FindControl(IDC_LICENSE_BOX));
  for (const int button : {ID_NEXT, ID_QUICK_INSTALL}) EnableWindow(FindControl(button), accepted);
}

void CSelectProductPage::OnBrowse(int position) {
  const ProductPlace place =
      position < std::ssize(selected_products_) ? selected_products_[position] : ProductPlace{ProductList::Fixed, -1};
  BrowseForFolder(place.list, Config().GetProduct(place.list, place.index), kFixedFolderEdits.At(position));
}

void CSelectProductPage::PressDefault() {
  if (IsWindowEnabled(FindControl(ID_QUICK_INSTALL))) CWizardPageBase::PressDefault();
}

void CSelectProductPage::OnBecomingVisible() {
  // The folder page has the same check boxes.
  for (int i = 0; i < Config().GetProductCount(ProductList::Optional) && kProductBoxes.HasRoomFor(i); ++i) {
    const HWND box = list_.FindControl(kProductBoxes.At(i));
    if (box) SetBoxChecked(box, Config().GetProduct(ProductList::Optional, i).checked);
  }
}

void CSelectProductPage::OnShown() {
  TheApp().ReportStatus(lists_products_ ? InstcompStatus::ProductPageShown : InstcompStatus::NothingToInstall);
}

int CSelectProductPage::StoreSelection() {
  // The products beyond the last box were never shown, so the user has not chosen them.
  for (int i = kProductBoxes.count; i < Config().GetProductCount(ProductList::Optional); ++i) {
    Config().GetProduct(ProductList::Optional, i).checked = false;
  }
  return StoreTicks(ProductList::Optional, kProductBoxes);
}

bool CSelectProductPage::BeforeQuickInstall() {
  StoreSelection();
  StoreTicks(ProductList::Fixed, kFolderPageBoxes);
  if (!RequireSelection()) {
    ShowAgain();
    return true;
  }
  TakenFolders taken = InstalledFolders();
  for (int position = 0; position < std::ssize(selected_products_); ++position) {
    const auto [list, index] = selected_products_[position];
    if (!StoreFolder(taken, Config().GetProduct(list, index), kFixedFolderEdits.At(position))) return true;
  }
  return false;
}
