#include "wizard/pages/product_rows.h"

#include "wizard/framework/window_helpers.h"
#include "wizard/pages/wizard_page_base.h"
#include "wizard/render/image_render.h"

namespace {

constexpr int kRowIndent = 20;
constexpr int kRowHeight = 20;
constexpr int kTextRowRightMargin = 20;
constexpr int kControlRowRightMargin = 60;
constexpr int kHeaderStep = 25;
constexpr int kLogoWidth = 16;

std::wstring WithIntroduction(const std::wstring& name, const ProductInfo& product) {
  return product.introduction.empty() ? name : name + L" : " + product.introduction;
}

}  // namespace

CProductRows::CProductRows(CScrollWindow& list) : list_(list), width_(ClientRectOf(list.Handle()).Width()) {}

void CProductRows::Fill(CScrollWindow& list, const std::function<void(CProductRows&)>& write) {
  const auto write_and_keep_width = [&] {
    list.Clear();
    CProductRows rows{list};
    write(rows);
    list.UpdateScrollBars();
    return ClientRectOf(list.Handle()).Width() == rows.width_;
  };
  if (!write_and_keep_width()) write_and_keep_width();
}

Rect CProductRows::TextRow() const { return {kRowIndent, y_, width_ - kTextRowRightMargin, y_ + kRowHeight}; }

Rect CProductRows::ControlRow() const { return {kRowIndent, y_, width_ - kControlRowRightMargin, y_ + kRowHeight}; }

void CProductRows::AddHeader(const CStringItem& text) {
  list_.AddText(text, TextRow(), 0, TRANSPARENT, true);
  Advance(kHeaderStep);
}

bool CProductRows::AddLogo(const ProductInfo& product) {
  if (product.small_logo == kNoImage) return false;
  auto logo = std::make_unique<CImageRender>();
  logo->SetImageId(product.small_logo);
  logo->SetRect(Rect::At(kRowIndent, y_, kLogoWidth, kRowHeight));
  list_.AddRenderObject(logo.release(), true);
  return true;
}

void CProductRows::AddLabel(const ProductInfo& product, const std::wstring& name, const Rect& row) {
  AddLogo(product);
  CStringItem label = product.name;
  label.text = WithIntroduction(name, product);
  list_.AddText(label, row.Inset(kLogoIndent), DT_SINGLELINE | DT_VCENTER, TRANSPARENT, false);
}

void CProductRows::AddCheckBox(const ProductInfo& product, int control_id) {
  AddLogo(product);
  const HWND box = CWizardPageBase::CreateButton(list_.Handle(), WithIntroduction(product.name.text, product),
                                                 ControlRow().Inset(kLogoIndent), control_id, BS_AUTOCHECKBOX);
  SetBoxChecked(box, product.checked);
  list_.AddWindow(box, true);
}
