#include "wizard/pages/select_ie_page.h"

#include "installer/system/string_table.h"
#include "wizard/framework/window_helpers.h"
#include "wizard/installer_access.h"
#include "wizard/render/render.h"
#include "wizard/wizard_ids.h"

namespace {

// From the body's top left corner.
constexpr Rect kPictureArea = Rect::At(0, 40, 190, 100);
constexpr int kTextIndent = 230;
constexpr int kLineStep = 25;
constexpr int kParagraphGap = 5;
constexpr int kBoxTop = 227;
constexpr int kBoxBottom = 240;

}  // namespace

CSelectIEPage::CSelectIEPage() : CWizardPageBase(kPageBrowserOption) {
  if (!Config().IsPageHidden(kPageSelectProduct)) SetButton(kFirstSlot, ID_BACK, IDS_BACK);
  SetButton(kDefaultSlot, ID_INSTALL, IDS_NEXT);
  OfferCancelButton(kLastSlot);
  SetTitleText(Config().GetCaption());
}

void CSelectIEPage::OnCreate() {
  Rect column = GetContentRect().Inset({kTextIndent, 0, 0, 0});
  const auto add_lines = [&](const std::vector<std::wstring>& lines, FontIndex font) {
    for (const std::wstring& line : lines) {
      column.top += kLineStep;
      Objects().AddText(Objects().Count(), {line, font}, column, DT_END_ELLIPSIS, TRANSPARENT, false);
    }
  };
  add_lines(Config().GetBoldDescriptions(), kFontNormalBold);
  column.top += kParagraphGap;
  add_lines(Config().GetDescriptions(), kFontNormal);

  const Rect box{column.left, kBoxTop, column.right, kBoxBottom};
  offer_box_ = CreateButton(Handle(), Config().GetCheckBoxName(), box, IDC_EXTRA_OFFER_BOX, BS_AUTOCHECKBOX);
  SetBoxChecked(offer_box_, Config().GetProduct(ProductList::Extra, 0).checked);
  CreateButtons();
}

void CSelectIEPage::OnShown() { TheApp().ReportStatus(InstcompStatus::BrowserPageShown); }

void CSelectIEPage::PaintBody(HDC dc, const Rect& body) {
  CWizardPageBase::PaintBody(dc, body);
  CRender::DrawImageCentered(dc, kImagePrLogo, kPictureArea.Moved(body.left, body.top));
}

MessageResult CSelectIEPage::OnCommand(int command) {
  if (command != ID_INSTALL) return kNotHandled;
  OnNext();
  return kHandled;
}

void CSelectIEPage::OnNext() {
  const bool chosen = IsBoxChecked(offer_box_);
  Config().SetExtraListChosen(chosen);
  for (ProductInfo& product : Config().GetProductList(ProductList::Extra)) {
    product.checked = chosen;
    if (!chosen) TheApp().ReportStatus(InstcompStatus::ExtraProductDeclined);
  }
  if (RequireSelection()) {
    ForwardCommand(ID_INSTALL);
  } else {
    StayOnPage();
  }
}
