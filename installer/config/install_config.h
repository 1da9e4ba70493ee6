// setup.ini in memory, with the results of the command line. One thread fills an object; once the application has taken
// it into use, it belongs to the UI thread.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "installer/config/auto_mutex.h"
#include "installer/config/common_font.h"
#include "installer/config/common_image.h"
#include "installer/config/game_mode.h"
#include "installer/config/product_info.h"
#include "installer/config/string_item.h"

enum WizardPageIndex : int {
  kPageSelectProduct,
  kPageDetailPath,
  kPageBrowserOption,
  kPageInstall,
  kPageComplete,
  kWizardPageCount,
};

enum class PageState { Normal = 0, Hide = 1, Minimized = 2, Smart = 3 };

struct PageOptions {
  PageState state = PageState::Normal;
  bool show_cancel_button = false;
};

struct ProductPageTexts {
  CStringItem fixed_product_text;
  CStringItem optional_product_text;
  CStringItem installed_product_text;
  CStringItem sub_title;
  CStringItem sub_text;
  CStringItem all_product_installed_prompt;
  int sub_text_height = 0;
  int sub_text_margin = 0;
};

struct CommandLineOptions {
  bool silent = false;
  bool no_init_ui = false;
  std::wstring config_url;
  std::wstring package_dir;
};

class CInstallConfig {
 public:
  explicit CInstallConfig(CommandLineOptions options = {});

  // Fails only when there is no such file.
  bool Load(const std::wstring& path);

  const CommandLineOptions& GetCommandLineOptions() const { return options_; }
  void SetCommandLineOptions(CommandLineOptions options) { options_ = std::move(options); }
  bool IsSilent() const { return options_.silent; }
  bool IsNoInitUi() const { return options_.no_init_ui; }
  bool HasInitUi() const { return !options_.no_init_ui; }
  const std::wstring& GetConfigUrl() const { return options_.config_url; }
  // The source id that setup.ini gives; empty when it gives none.
  const std::wstring& GetFromId() const { return from_id_; }
  // The installer's own file version.
  const std::wstring& GetVersion();

  // The package directory of the command line, or else the installer's own folder.
  const std::wstring& GetBaseDir();
  std::wstring GetPackageDir(bool save_to_temp);
  const std::wstring& GetDefaultInstallDir();

  const CStringItem& GetTitle() const { return title_; }
  COLORREF GetTitleBkColor() const { return title_bk_color_; }
  COLORREF GetFaceColor() const { return GetSysColor(COLOR_BTNFACE); }
  RECT GetMargin() const { return margin_; }
  SIZE GetWindowSize() const { return window_size_; }
  HFONT GetFont(int index) { return fonts_.GetFont(index); }
  ComPtr<IPicture> GetImage(int id) const { return images_.GetImage(id); }
  int GetImageTransparentColor(int id) const { return images_.GetImageExtra(id); }

  const ProductPageTexts& GetProductPageTexts() const { return product_page_texts_; }
  const std::wstring& GetCompany() const { return company_; }
  const std::wstring& GetTopTitle() const { return top_title_; }
  const std::wstring& GetLicenseUrl() const { return license_url_; }
  const std::wstring& GetCaption() const { return caption_; }
  const std::wstring& GetCheckBoxName() const { return check_box_name_; }
  const std::vector<std::wstring>& GetDescriptions() const { return descriptions_; }
  const std::vector<std::wstring>& GetBoldDescriptions() const { return bold_descriptions_; }

  // Null, or false, for an index that is no WizardPageIndex.
  PageOptions* GetPageOptions(int page);
  bool IsPageHidden(int page) const { return HasPageState(page, PageState::Hide); }
  bool IsPageMinimized(int page) const { return HasPageState(page, PageState::Minimized); }
  bool IsPageSmart(int page) const { return HasPageState(page, PageState::Smart); }
  bool IsFirstShownPage(int page) const;
  int GetPageCount() const { return page_count_; }
  void SetPageCount(int count) { page_count_ = count; }

  // The wizard changes ticks, folders and parameters in place.
  std::vector<ProductInfo>& GetProductList(ProductList list);
  const std::vector<ProductInfo>& GetProductList(ProductList list) const;
  // An empty record for an index outside the list.
  ProductInfo& GetProduct(ProductList list, int index);
  int GetProductCount(ProductList list) const { return static_cast<int>(GetProductList(list).size()); }
  int GetExtraProductCount() const { return GetProductCount(ProductList::Extra); }
  int GetTotalProductCount() const;
  int GetUpToDateCount(ProductList list) const;
  // The ticked products of the fixed and the optional list.
  int GetSelectedCount() const;
  bool IsExtraListChosen() const { return extra_list_chosen_; }
  void SetExtraListChosen(bool chosen) { extra_list_chosen_ = chosen; }
  void DeleteTempPackages();

  // False when another installer works on the product.
  bool LockProduct(const std::wstring& mutex_name);
  void UnlockProducts() { held_mutexes_.clear(); }
  bool AreAllProductsBusy() const;

  // No longer than the ticked products ask for; it never grows again.
  int GetSeedingSeconds();
  bool IsGameRunning() { return game_mode_.IsGameRunning(); }

 private:
  friend class SetupIniReader;

  bool HasPageState(int page, PageState state) const;
  void LimitGermTime(bool ticked_only);

  CommandLineOptions options_;
  std::wstring from_id_;
  std::wstring version_;
  std::wstring default_install_dir_;

  CCommonFont fonts_;
  CCommonImage images_;
  CStringItem title_;
  COLORREF title_bk_color_ = 0xFFFFFF;
  RECT margin_{};
  SIZE window_size_{490, 372};
  ProductPageTexts product_page_texts_;
  std::wstring top_title_;
  std::wstring company_;
  std::wstring license_url_;
  std::wstring caption_;
  std::wstring check_box_name_;
  std::vector<std::wstring> descriptions_;
  std::vector<std::wstring> bold_descriptions_;
  std::array<PageOptions, kWizardPageCount> pages_;
  int page_count_ = 0;

  std::array<std::vector<ProductInfo>, 3> lists_;
  bool extra_list_chosen_ = true;
  std::vector<CAutoMutex> held_mutexes_;
  bool lock_attempted_ = false;

  int germ_time_ = 1000;
  CGameMode game_mode_;
};
