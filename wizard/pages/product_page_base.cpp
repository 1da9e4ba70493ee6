#include "wizard/pages/product_page_base.h"

#include <optional>

#include "common/format.h"
#include "common/text.h"
#include "installer/system/string_table.h"
#include "wizard/framework/window_helpers.h"
#include "wizard/installer_access.h"

#include <shlobj.h>
#include <shlwapi.h>

namespace {

constexpr int kMaxEditText = 4096;

unsigned MessageIdOf(FolderVerdict verdict) {
  switch (verdict) {
    case FolderVerdict::Empty:
      return IDS_FOLDER_EMPTY;
    case FolderVerdict::DriveRoot:
      return IDS_FOLDER_IS_ROOT;
    case FolderVerdict::NotWritable:
      return IDS_FOLDER_NOT_WRITABLE;
    case FolderVerdict::Taken:
      return IDS_FOLDER_TAKEN;
    default:
      return IDS_FOLDER_UNUSABLE;
  }
}

// The antivirus has no package of its own: the fixed products install it when their switch says so. The switch of an
// earlier choice is replaced.
void PassAntivirusChoice(bool chosen) {
  const auto switch_for = [](bool on) { return Format(ResourceString(IDS_ANTIVIRUS_SWITCH), on) + L" "; };
  for (ProductInfo& product : Config().GetProductList(ProductList::Fixed)) {
    for (const std::wstring& earlier : {switch_for(false), switch_for(true)}) {
      if (product.setup_param.starts_with(earlier)) product.setup_param.erase(0, earlier.size());
    }
    product.setup_param.insert(0, switch_for(chosen));
  }
}

std::optional<std::wstring> PickFolder(HWND owner, const std::wstring& present_folder) {
  const std::wstring title = ResourceString(IDS_CHOOSE_FOLDER);
  wchar_t display_name[MAX_PATH];
  CopyText(display_name, present_folder);
  BROWSEINFOW request{.hwndOwner = owner,
                      .pszDisplayName = display_name,
                      .lpszTitle = title.c_str(),
                      .ulFlags = BIF_RETURNONLYFSDIRS | BIF_RETURNFSANCESTORS | BIF_EDITBOX | BIF_NEWDIALOGSTYLE};
  const Unique<LPITEMIDLIST, CoTaskMemFree> item{SHBrowseForFolderW(&request)};
  wchar_t path[MAX_PATH];
  if (!item || !SHGetPathFromIDListW(item.Get(), path)) return std::nullopt;
  return path;
}

void PointAtRefusedText(HWND edit) {
  SendMessageW(edit, EM_SETSEL, 0, -1);
  SendMessageW(edit, EM_SCROLLCARET, 0, 0);
  SetFocus(edit);
}

}  // namespace

bool CProductPageBase::CreateList(const std::wstring& name, int control_id) {
  const Rect rect = GetBodyRect().Inset({0, Config().GetProductPageTexts().sub_text_height, 0, 0});
  return list_.Create(Handle(), rect, name, control_id);
}

int CProductPageBase::StoreTicks(ProductList products, ControlRange boxes) {
  int ticked = 0;
  for (int i = 0; i < Config().GetProductCount(products) && boxes.HasRoomFor(i); ++i) {
    const HWND box = list_.FindControl(boxes.At(i));
    if (!box) continue;
    ProductInfo& product = Config().GetProduct(products, i);
    product.checked = IsBoxChecked(box);
    ticked += product.checked;
    if (EqualsNoCase(product.name.text, ResourceString(IDS_ANTIVIRUS_NAME))) PassAntivirusChoice(product.checked);
  }
  return ticked;
}

FolderVerdict CProductPageBase::CheckFolder(TakenFolders& taken, const ProductInfo& product, const std::wstring& path) {
  return product.installed ? FolderVerdict::Good : CheckInstallFolder(taken, path);
}

bool CProductPageBase::IsFolderMissingOrEmpty(const std::wstring& path) {
  return !PathFileExistsW(path.c_str()) || PathIsDirectoryEmptyW(path.c_str());
}

TakenFolders CProductPageBase::InstalledFolders() {
  TakenFolders taken;
  for (const ProductList products : {ProductList::Fixed, ProductList::Optional}) {
    for (const ProductInfo& product : Config().GetProductList(products)) {
      if (product.installed) taken.Claim(product.install_dir);
    }
  }
  return taken;
}

bool CProductPageBase::CheckFolderAndTell(TakenFolders& taken, const ProductInfo& product, const std::wstring& path) {
  const FolderVerdict verdict = CheckFolder(taken, product, path);
  if (verdict != FolderVerdict::Good) TellVerdict(verdict, product);
  return verdict == FolderVerdict::Good;
}

void CProductPageBase::TellVerdict(FolderVerdict verdict, const ProductInfo& product) {
  Tell(Format(ResourceString(MessageIdOf(verdict)), product.name.text));
}

bool CProductPageBase::StoreFolder(TakenFolders& taken, ProductInfo& product, int edit_id) {
  const HWND edit = list_.FindControl(edit_id);
  if (!edit || product.installed) return true;
  const std::wstring path{Trim(WindowTextOf(edit, kMaxEditText))};
  if (!CheckFolderAndTell(taken, product, path)) {
    PointAtRefusedText(edit);
    StayOnPage();
    return false;
  }
  product.install_dir = path;
  return true;
}

void CProductPageBase::BrowseForFolder(ProductList products, ProductInfo& product, int edit_id) {
  TheApp().ReportStatus(InstcompStatus::FolderBrowsed);
  const HWND edit = list_.FindControl(edit_id);
  if (!edit) return;
  std::optional<std::wstring> path = PickFolder(Handle(), WindowTextOf(edit, kMaxEditText));
  if (!path || !Exists()) return;

  if (AcceptBrowsedFolder(products, product, *path)) {
    SetWindowTextW(edit, path->c_str());
    product.install_dir = *path;
  } else {
    PointAtRefusedText(edit);
  }
}

bool CProductPageBase::AcceptBrowsedFolder(ProductList products, const ProductInfo& product, std::wstring& path) {
  // The products of its own list are compared when the page is left, as their edits may still change.
  TakenFolders taken = InstalledFolders();
  const ProductList others = products == ProductList::Fixed ? ProductList::Optional : ProductList::Fixed;
  for (const ProductInfo& other : Config().GetProductList(others)) {
    if (other.checked) taken.Claim(other.install_dir);
  }

  const FolderVerdict verdict = CheckFolder(taken, product, path);
  if (verdict == FolderVerdict::DriveRoot && !product.install_dir.empty()) {
    // Whoever picks a drive means the same folder on that drive.
    path = path.front() + product.install_dir.substr(1);
    return CheckFolderAndTell(taken, product, path);
  }
  if (verdict != FolderVerdict::Good) TellVerdict(verdict, product);
  return verdict == FolderVerdict::Good;
}
