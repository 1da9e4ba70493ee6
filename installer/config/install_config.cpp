#include "installer/config/install_config.h"

#include <algorithm>

#include "common/files.h"
#include "installer/config/setup_ini_reader.h"
#include "installer/system/executable_file.h"
#include "installer/system/string_table.h"
#include "installer/system/system_checks.h"

#include <shlobj.h>

namespace {

size_t SlotOf(ProductList list) {
  return static_cast<size_t>(list == ProductList::Optional || list == ProductList::Fixed ? list : ProductList::Extra);
}

bool IsPage(int page) { return page >= 0 && page < kWizardPageCount; }

}  // namespace

CInstallConfig::CInstallConfig(CommandLineOptions options) : options_(std::move(options)) {
  product_page_texts_.fixed_product_text.text = ResourceString(IDS_FIXED_PRODUCTS);
  product_page_texts_.optional_product_text.text = ResourceString(IDS_OPTIONAL_PRODUCTS);
  product_page_texts_.installed_product_text.text = ResourceString(IDS_INSTALLED_PRODUCTS);
}

bool CInstallConfig::Load(const std::wstring& path) { return SetupIniReader{path, *this}.Load(); }

const std::wstring& CInstallConfig::GetVersion() {
  if (version_.empty()) version_ = GetModuleVersionText();
  return version_;
}

const std::wstring& CInstallConfig::GetBaseDir() {
  if (options_.package_dir.empty()) options_.package_dir = FolderOf(ModulePath());
  return options_.package_dir;
}

std::wstring CInstallConfig::GetPackageDir(bool save_to_temp) { return save_to_temp ? TempFolder() : GetBaseDir(); }

const std::wstring& CInstallConfig::GetDefaultInstallDir() {
  if (default_install_dir_.empty()) {
    const std::wstring programs = GetSpecialFolder(CSIDL_PROGRAM_FILES);
    if (!programs.empty()) default_install_dir_ = JoinPath(programs, ResourceString(IDS_INSTALL_BASE_NAME));
  }
  return default_install_dir_;
}

PageOptions* CInstallConfig::GetPageOptions(int page) { return IsPage(page) ? &pages_[page] : nullptr; }

bool CInstallConfig::HasPageState(int page, PageState state) const {
  return IsPage(page) && pages_[page].state == state;
}

bool CInstallConfig::IsFirstShownPage(int page) const {
  int first = 0;
  while (IsPageHidden(first)) ++first;
  return IsPage(page) && page == first;
}

std::vector<ProductInfo>& CInstallConfig::GetProductList(ProductList list) { return lists_[SlotOf(list)]; }

const std::vector<ProductInfo>& CInstallConfig::GetProductList(ProductList list) const { return lists_[SlotOf(list)]; }

ProductInfo& CInstallConfig::GetProduct(ProductList list, int index) {
  if (index >= 0 && index < GetProductCount(list)) return GetProductList(list)[index];
  // An earlier caller may have written to it.
  static ProductInfo empty;
  empty = {};
  return empty;
}

int CInstallConfig::GetTotalProductCount() const {
  return GetProductCount(ProductList::Fixed) + GetProductCount(ProductList::Optional) + GetExtraProductCount();
}

int CInstallConfig::GetUpToDateCount(ProductList list) const {
  return std::ranges::count_if(GetProductList(list), &ProductInfo::IsUpToDate);
}

int CInstallConfig::GetSelectedCount() const {
  return std::ranges::count_if(GetProductList(ProductList::Fixed), &ProductInfo::checked) +
         std::ranges::count_if(GetProductList(ProductList::Optional), &ProductInfo::checked);
}

void CInstallConfig::DeleteTempPackages() {
  for (auto& list : lists_) {
    for (ProductInfo& product : list) {
      if (!product.temp_copy_path.empty()) DeleteFileW(product.temp_copy_path.c_str());
      if (!product.temp_copy_folder.empty()) RemoveDirectoryW(product.temp_copy_folder.c_str());
      product.temp_copy_path.clear();
      product.temp_copy_folder.clear();
    }
  }
}

bool CInstallConfig::LockProduct(const std::wstring& mutex_name) {
  lock_attempted_ = true;
  CAutoMutex mutex{mutex_name};
  if (mutex.IsHeldElsewhere()) return false;
  held_mutexes_.push_back(std::move(mutex));
  return true;
}

bool CInstallConfig::AreAllProductsBusy() const {
  return lock_attempted_ && held_mutexes_.empty() && GetTotalProductCount() == 0;
}

int CInstallConfig::GetSeedingSeconds() {
  LimitGermTime(/*ticked_only=*/true);
  return germ_time_;
}

void CInstallConfig::LimitGermTime(bool ticked_only) {
  int longest = 1;
  for (const auto& list : lists_) {
    for (const ProductInfo& product : list) {
      if (product.checked || !ticked_only) longest = std::max(longest, product.germ_time);
    }
  }
  germ_time_ = std::min(germ_time_, longest);
}
