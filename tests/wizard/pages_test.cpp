#include <algorithm>
#include <ranges>
#include <set>

#include "common/encoding.h"
#include "common/format.h"
#include "common/scope_exit.h"
#include "deployment.h"
#include "tests/wizard/wizard_fixture.h"
#include "wizard/framework/window_helpers.h"
#include "wizard/installer_access.h"
#include "wizard/pages/install_product_page.h"
#include "wizard/pages/select_detail_path_page.h"
#include "wizard/pages/select_ie_page.h"
#include "wizard/pages/select_path_page.h"
#include "wizard/pages/select_product_page.h"

namespace {

ProductInfo& AddProduct(ProductList list, const std::wstring& name, const wchar_t* installed_version = nullptr) {
  ProductInfo& product = Config().GetProductList(list).emplace_back();
  product.name.text = name;
  product.version = L"10.0.0.0";
  product.urls = L"http://download.orvane.test/package.exe";
  product.install_dir = L"C:\\Products\\" + name;
  product.installed = installed_version;
  product.installed_version = installed_version ? installed_version : L"";
  product.checked = !product.IsUpToDate();
  return product;
}

class NoUi final : public IInstallerUi {
  void ShowConfigProgress(HANDLE, int, const std::wstring&) override {}
  HWND CreateMainWindow() override { return nullptr; }
  int RunMessageLoop() override { return 0; }
};

const CTextRender& TextObject(const CWizardPageBase& page, int id) {
  return *static_cast<const CTextRender*>(page.Objects().FindById(id));
}

class Pages : public WizardFixture {
 protected:
  void Open(CWizardPageBase& page) {
    ASSERT_TRUE(page.Create(parent_.Handle(), ClientRectOf(parent_.Handle()), L"", 0));
    page.Show(true);
  }

  static Rect RectOf(const CWizardPageBase& page, int id) { return RectInParentOf(GetDlgItem(page.Handle(), id)); }
  static HWND InList(const CWizardPageBase& page, int list_id, int id) {
    return GetDlgItem(GetDlgItem(page.Handle(), list_id), id);
  }
  static void Command(const CWizardPageBase& page, int id) { SendMessageW(page.Handle(), WM_COMMAND, id, 0); }
};

}  // namespace

TEST_F(Pages, ButtonsStandRightAlignedBelowTheContent) {
  AddProduct(ProductList::Fixed, L"Alpha");
  CSelectProductPage both;
  Open(both);
  EXPECT_EQ(RectOf(both, ID_QUICK_INSTALL), Rect(384, 309, 474, 343));
  EXPECT_EQ(RectOf(both, ID_NEXT), Rect(288, 314, 368, 338));

  Config().GetPageOptions(kPageDetailPath)->state = PageState::Hide;
  CSelectProductPage quick_only;
  Open(quick_only);
  EXPECT_FALSE(GetDlgItem(quick_only.Handle(), ID_NEXT));
}

TEST_F(Pages, LicenseLinkLeadsOnlyToTheMaker) {
  const std::string own = Format("http://www.%s/eula", deployment::kPrimaryDomain);
  const std::pair<std::string, std::string> kCases[] = {
      {Format("HTTP://WWW.%s/EULA", deployment::kPrimaryDomain), own},
      {"", deployment::kLicenseUrl},
      {Format("http://evil.test/.%s/", deployment::kPrimaryDomain), deployment::kLicenseUrl},
      {Format("http://www.%s.evil.test/", deployment::kPrimaryDomain), deployment::kLicenseUrl},
      {Format(R"(\\evil.test\share\.%s\run.exe)", deployment::kPrimaryDomain), deployment::kLicenseUrl},
      {Format("file://www.%s/run.exe", deployment::kPrimaryDomain), deployment::kLicenseUrl},
  };
  for (const auto& [configured, used] : kCases) {
    LoadConfig("[DirEderaller]\nLicenseURL=" + configured);
    CSelectProductPage page;
    Open(page);
    EXPECT_EQ(ToUtf8(TextObject(page, 146).GetLink()), used) << configured;
  }
}

TEST_F(Pages, FolderRowsFollowWhatIsInstalled) {
  AddProduct(ProductList::Fixed, L"Current", L"10.0.0.0");
  AddProduct(ProductList::Fixed, L"Older", L"9.0.0.0");
  AddProduct(ProductList::Fixed, L"New");
  CSelectDetailPathPage page;
  Open(page);
  const auto control = [&](int id) { return InList(page, IDC_PATH_LIST, id); };
  const auto is_read_only = [&](int id) { return (GetWindowLongW(control(id), GWL_STYLE) & ES_READONLY) != 0; };

  EXPECT_FALSE(control(10400));
  EXPECT_TRUE(is_read_only(10401) && !IsWindowEnabled(control(10201)));
  EXPECT_TRUE(!is_read_only(10402) && IsWindowEnabled(control(10202)));
  EXPECT_EQ(WindowTextOf(control(10402), MAX_PATH), L"C:\\Products\\New");
}

// Silent, so that a refusal shows no message box.
TEST_F(Pages, FolderPageChecksOnlyWhatWillBeInstalled) {
  Config().SetCommandLineOptions({.silent = true});
  AddProduct(ProductList::Fixed, L"Older", L"9.0.0.0").install_dir = L"C:\\windows";
  AddProduct(ProductList::Optional, L"Beta");
  CSelectDetailPathPage page;
  Open(page);
  const HWND edit = InList(page, IDC_PATH_LIST, 10700);

  SetWindowTextW(edit, L"c:\\WINDOWS");
  Command(page, ID_INSTALL);
  Command(page, ID_BACK);
  EXPECT_EQ(GetFocus(), edit);
  EXPECT_EQ(Config().GetProduct(ProductList::Optional, 0).install_dir, L"C:\\Products\\Beta");
  EXPECT_TRUE(parent_.commands.empty());

  SetBoxChecked(InList(page, IDC_PATH_LIST, 10300), false);
  Command(page, ID_BACK);
  SetBoxChecked(InList(page, IDC_PATH_LIST, 10300), true);
  SetWindowTextW(edit, L"  C:\\Elsewhere ");
  Command(page, ID_INSTALL);
  EXPECT_EQ(Config().GetProduct(ProductList::Optional, 0).install_dir, L"C:\\Elsewhere");
  EXPECT_EQ(parent_.commands, (std::vector<int>{ID_BACK, ID_QUICK_INSTALL}));
}

// A list value can name some two thousand products, many more than a list's id ranges have room for. Silent, so that a
// refusal shows no message box.
TEST_F(Pages, ProductRowsEndWhereTheirIdsWouldBeAnotherRows) {
  Config().SetCommandLineOptions({.silent = true});
  for (int i = 0; i < 120; ++i) AddProduct(ProductList::Fixed, Format(L"F%d", i));
  for (int i = 0; i < 420; ++i) AddProduct(ProductList::Optional, Format(L"O%d", i)).checked = i % 2 == 0;
  const auto ids_in = [](const CWizardPageBase& page, int list_id) {
    std::multiset<int> ids;
    for (HWND child = GetWindow(GetDlgItem(page.Handle(), list_id), GW_CHILD); child;
         child = GetWindow(child, GW_HWNDNEXT)) {
      ids.insert(GetDlgCtrlID(child));
    }
    return ids;
  };
  const auto has_no_twins = [](const std::multiset<int>& ids) {
    return std::adjacent_find(ids.begin(), ids.end()) == ids.end();
  };

  CSelectProductPage products;
  Open(products);
  const std::multiset<int> product_page = ids_in(products, IDC_PRODUCT_LIST);
  EXPECT_TRUE(has_no_twins(product_page));
  EXPECT_EQ(*product_page.rbegin(), 10199);
  // Optional product 301's box would have been read as fixed product 1's tick, and 400's label as 0's folder.
  Command(products, ID_QUICK_INSTALL);
  EXPECT_TRUE(std::ranges::all_of(Config().GetProductList(ProductList::Fixed), &ProductInfo::checked));
  EXPECT_EQ(parent_.commands, std::vector<int>{ID_QUICK_INSTALL});
  // Those beyond the last box were never offered, so they are not installed.
  EXPECT_TRUE(Config().GetProduct(ProductList::Optional, 198).checked);
  EXPECT_FALSE(std::ranges::any_of(Config().GetProductList(ProductList::Optional) | std::views::drop(200),
                                   &ProductInfo::checked));

  CSelectDetailPathPage folders;
  Open(folders);
  const std::multiset<int> folder_page = ids_in(folders, IDC_PATH_LIST);
  EXPECT_TRUE(has_no_twins(folder_page));
  EXPECT_EQ(folder_page.count(10400), 1u);
  EXPECT_FALSE(folder_page.contains(10800));
  // The box of optional product 99 is the last. Product 100's would have shared fixed product 0's folder edit.
  SetBoxChecked(InList(folders, IDC_PATH_LIST, 10399), true);
  Command(folders, ID_INSTALL);
  EXPECT_TRUE(Config().GetProduct(ProductList::Optional, 99).checked);
  EXPECT_TRUE(Config().GetProduct(ProductList::Optional, 100).checked);
  EXPECT_FALSE(Config().GetProduct(ProductList::Optional, 101).checked);
  EXPECT_EQ(parent_.commands, (std::vector<int>{ID_QUICK_INSTALL, ID_QUICK_INSTALL}));
}

TEST_F(Pages, SkippedPagesThatAreRefusedShowInstead) {
  Config().SetCommandLineOptions({.silent = true});
  AddProduct(ProductList::Optional, L"Beta").checked = false;
  AddProduct(ProductList::Extra, L"Browser");
  for (int index = kPageSelectProduct; index < kPageInstall; ++index) {
    Config().GetPageOptions(index)->state = PageState::Hide;
  }
  CSelectProductPage products;
  CSelectDetailPathPage folders;
  CSelectIEPage offer;
  for (CWizardPageBase* page : std::initializer_list<CWizardPageBase*>{&products, &folders, &offer}) {
    Open(*page);
    EXPECT_FALSE(page->IsVisible());
    page->PressDefault();
    EXPECT_TRUE(page->IsVisible());
  }
  EXPECT_TRUE(parent_.commands.empty());
}

TEST_F(Pages, SinglePathPageNeverShowsButForwardsItsCommands) {
  CSelectPathPage page;
  Open(page);
  EXPECT_FALSE(page.IsVisible());
  EXPECT_EQ(RectOf(page, ID_NEXT), Rect(314, 222, 394, 246));
  EXPECT_EQ(TextObject(page, 141).GetText().text, L"新安装的安全组件将安装在C:\\Program Files\\Nuv\\");

  Command(page, ID_NEXT);
  page.PressDefault();
  EXPECT_EQ(parent_.commands, (std::vector<int>{ID_NEXT, ID_INSTALL}));
}

TEST_F(Pages, TipsRotateAndCarryOnWithTheNextProduct) {
  // A start-up that finds no configuration still leaves the install manager, which this page needs.
  Config().SetCommandLineOptions({.silent = true});
  NoUi ui;
  TheApp().Init(ui);
  const ScopeExit shut_down{[] { TheApp().Shutdown(); }};
  AddProduct(ProductList::Fixed, L"Alpha").descriptions = {L"a", L"b", L"c", L"d", L"e"};
  AddProduct(ProductList::Fixed, L"Beta").descriptions = {L"x", L"y"};
  AddProduct(ProductList::Fixed, L"").descriptions = {L"never shown"};
  ASSERT_TRUE(InstallManager().BuildTaskList());

  CInstallProductPage page;
  Open(page);
  std::wstring tips;
  const auto read_tips = [&](int count) {
    for (int i = 0; i < count; ++i) {
      if (i > 0) SendMessageW(page.Handle(), WM_TIMER, 10002, 0);
      tips += TextObject(page, 100).GetText().text;
    }
  };
  read_tips(3);
  page.OnInstallStart(ProductList::Fixed, 1);
  EXPECT_EQ(TextObject(page, 104).GetText().text, L"正在获取和安装Nuv企业版：已完成50%");
  page.OnDownloadStart(ProductList::Fixed, 2);
  read_tips(3);
  EXPECT_EQ(tips, L"abcyxy");
}
