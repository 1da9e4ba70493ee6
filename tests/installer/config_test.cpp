// setup.ini as far as no installed product is involved; test_product_rules.py has those.
#include <tuple>

#include "common/encoding.h"
#include "common/files.h"
#include "common/format.h"
#include "installer/app/installer_app.h"
#include "tests/support/test_support.h"

namespace {

using enum ProductList;

// A failed assertion leaves only this helper, so the calling test goes on with whatever the
// configuration holds.
void Load(CInstallConfig& config, std::wstring_view text) {
  // A new name each time, as the system caches INI files by name and time.
  static int serial = 0;
  const std::wstring path = TestPath(Format(L"setup%d.ini", ++serial));
  WriteTestFile(path, AsBytes(ToAnsi(text)));
  ASSERT_TRUE(config.Load(path));
}

// Writes a black picture of 32 bits a pixel and two rows. The headers take 14 + 40 = 54 bytes; a
// width of 48 adds 48 * 4 * 2 = 384 bytes of pixels. Rows of four-byte pixels need no padding.
void WriteBitmap(const std::wstring& path, uint32_t width) {
  const uint32_t size = width * 4 * 2;
  ByteWriter file;
  file.Append("BM").U32Le(54 + size).Zeros(4).U32Le(54);
  file.U32Le(40).U32Le(width).U32Le(2).U16Le(1).U16Le(32).Zeros(24).Zeros(size);
  WriteTestFile(path, file.View());
}

// Gives -1 for a picture that can't be measured, so that a failure never looks like a width.
int WidthOf(const ComPtr<IPicture>& picture) {
  int width = 0;
  int height = 0;
  return GetPictureSize(picture.Get(), width, height) ? width : -1;
}

// The brackets make a product without a section visible, as "[]".
std::wstring Sections(const CInstallConfig& config, ProductList list) {
  std::wstring names;
  for (const ProductInfo& product : config.GetProductList(list)) names += L"[" + product.section + L"]";
  return names;
}

}  // namespace

TEST(SetupIni, OnlyAMissingFileFailsAndAnEmptyOneGivesTheDefaults) {
  CInstallConfig config;
  EXPECT_FALSE(config.Load(TestPath(L"missing.ini")));
  Load(config, L"");
  EXPECT_EQ(config.GetTitleBkColor(), 0xFFFFFFu);
  EXPECT_EQ(config.GetWindowSize().cx, 490);
  EXPECT_EQ(config.GetProductPageTexts().fixed_product_text.text, L"本机即将安装以下安全组件");
  EXPECT_FALSE(config.GetPageOptions(kPageInstall)->show_cancel_button);
  EXPECT_FALSE(config.IsExtraListChosen());
  EXPECT_EQ(config.GetPackageDir(false), FolderOf(ModulePath()));
  EXPECT_EQ(config.GetDefaultInstallDir(), L"C:\\Program Files\\Nuv");
  // Asking for a product of an empty list is allowed and gives one without a name.
  EXPECT_TRUE(config.GetProduct(Fixed, 0).name.IsEmpty());
  // The page count is the first index past the end.
  EXPECT_EQ(config.GetPageOptions(kWizardPageCount), nullptr);
}

TEST(SetupIni, ReadsTheMainSectionAndTheNamedPages) {
  CInstallConfig config;
  Load(config,
       LR"([DirEderaller]
Title=企业版|BIGBOLD|0x0000FF
TitleBkColor=255
Margin=1,2,3,4
MainWindowSize=2000
From=shop
BoldDes1=one
BoldDes3=after a gap
Descrip1=1
Descrip2=2
Descrip3=3
Descrip4=4
Descrip5=5
WizardPage=selectproduct, Setting ,Install,SelectTGPage,,Complete
[SelectProduct]
PageState=hide
SubTitle=副标题
SubTextHeight=60
[Selectdetailpath]
PageState=Hide
[SelectTGPage]
PageState=Smart
ShowCancelButton=2
[Install]
PageState=Hide
[Complete]
PageState=Hide
)");
  EXPECT_EQ(config.GetTitle().text, L"企业版");
  EXPECT_EQ(config.GetTitleBkColor(), 255u);
  EXPECT_EQ(config.GetMargin().bottom, 4);
  // The width of 2000 is cut to 1024, and the height that the file leaves out becomes 300.
  EXPECT_EQ(std::tuple(config.GetWindowSize().cx, config.GetWindowSize().cy), std::tuple(1024, 300));
  EXPECT_EQ(config.GetFromId(), L"shop");
  // Reading stops at the first missing number, so BoldDes3 is lost with BoldDes2 absent. Of the
  // five plain descriptions the fifth is dropped.
  EXPECT_EQ(config.GetBoldDescriptions().size(), 1u);
  EXPECT_EQ(config.GetDescriptions().size(), 4u);
  EXPECT_EQ(config.GetProductPageTexts().sub_title.text, L"副标题");
  EXPECT_EQ(config.GetProductPageTexts().sub_text_height, 60);
  EXPECT_EQ(config.GetProductPageTexts().optional_product_text.text, L"其它可选组件");

  // Four sections ask for Hide, but the table has it for one page. Another page turns it into
  // Minimized, and the rest keep their default state.
  const PageOptions expected[] = {{PageState::Hide}, {}, {PageState::Smart}, {PageState::Minimized, true}, {}};
  for (int page = 0; page < kWizardPageCount; ++page) {
    EXPECT_EQ(config.GetPageOptions(page)->state, expected[page].state) << page;
    EXPECT_EQ(config.GetPageOptions(page)->show_cancel_button, expected[page].show_cancel_button) << page;
    // The detail page stays visible in spite of its section, which WizardPage doesn't name, and so
    // becomes the first page shown.
    EXPECT_EQ(config.IsFirstShownPage(page), page == kPageDetailPath);
  }
}

TEST(SetupIni, ReadsProductValuesWithinTheirLimits) {
  CInstallConfig config{{.package_dir = L"D:\\packages"}};
  Load(config,
       LR"([Product32]
FixedProduct=Full, Bare ,,Missing
OptionalProduct=TwoParts,NoSlash
[Full]
TargetDir=a\b
Fid=full
pdown=pdown://123|ABCD|name
SaveToTemp=1
Checked=0
AutoRun=0
SetupTimeup=5
P2PTimeup=0
HTTPTimeup=20000
NeedReboot=2
DisableSilenceMode=2
PackageSize=-1
PopupProcess=a.exe, ,b.exe
Description1=first
[Bare]
Fid=bare
Urls=http://host/bare.exe
[TwoParts]
pdown=pdown://5|ABCD
Urls=http://host/two.exe
Checked=1
[NoSlash]
Urls=/x
)");
  // Spaces around a name are trimmed, and both the empty entry and the name without a section are
  // left out.
  ASSERT_EQ(Sections(config, Fixed), L"[Full][Bare]");
  const ProductInfo& full = config.GetProduct(Fixed, 0);
  EXPECT_EQ(full.install_dir, L"C:\\Program Files\\Nuv\\a\\b");
  // SaveToTemp overrules the package folder of the command line, which the product Bare gets
  // below.
  EXPECT_EQ(full.package_path, TempFolder() + L"full.exe");
  EXPECT_EQ(full.mutex_name, L"VelkInstallerProduct_Full");
  EXPECT_EQ(std::tie(full.file_size, full.file_id), std::tuple(123, L"ABCD"));
  // All three times lie outside their limits and are moved to the nearest one: 5 to 20, 0 to 1 and
  // 20000 to 10000.
  EXPECT_EQ(std::tie(full.setup_timeup, full.p2p_timeup, full.http_timeup), std::tuple(20, 1, 10000));
  // Checked=0 has no effect on a fixed product. The two switches set to 2 differ: NeedReboot takes
  // it as off, DisableSilenceMode as on.
  EXPECT_EQ(std::tie(full.checked, full.auto_run, full.need_reboot, full.disable_silence_mode),
            std::tuple(true, false, false, true));
  // A size of -1 wraps to the largest unsigned value. The setup size isn't given and defaults to
  // 0x6400000 bytes, which is 100 MiB.
  EXPECT_EQ(std::tie(full.package_size, full.setup_size), std::tuple(UINT64_MAX, 0x6400000u));
  EXPECT_EQ(full.popup_processes, (std::vector<std::wstring>{L"a.exe", L"b.exe"}));
  EXPECT_EQ(full.descriptions, std::vector<std::wstring>{L"first"});

  const ProductInfo& bare = config.GetProduct(Fixed, 1);
  EXPECT_EQ(bare.package_path, L"D:\\packages\\bare.exe");
  EXPECT_EQ(std::tie(bare.setup_timeup, bare.p2p_timeup, bare.auto_run), std::tuple(180, 20, true));

  // Products without a usable package path stay in the list. The last entry is the built-in one,
  // which has a name but no section.
  ASSERT_EQ(Sections(config, Optional), L"[TwoParts][NoSlash][]");
  EXPECT_EQ(config.GetProduct(Optional, 0).package_path, L"");
  EXPECT_EQ(config.GetProduct(Optional, 1).package_path, L"");
  EXPECT_EQ(config.GetProduct(Optional, 2).name.text, L"Pellix");
  // The two fixed products, TwoParts and the built-in product, which is ticked by default; NoSlash
  // has no Checked value and doesn't count.
  EXPECT_EQ(config.GetSelectedCount(), 4);
}

TEST(SetupIni, ChoosesTheListsAndTheExtraOffer) {
  // The lists land in [Product32] unless a row opens another section. A usable ZoProduct list
  // replaces the others and even removes the built-in product; if nothing in it is usable, the
  // normal lists apply. The extra offer is chosen in the one row that has both a fixed and an
  // extra product left. With a [Product64] section present, the lists of the main section are
  // ignored.
  const struct {
    std::wstring lists, fixed, optional, extra;
    bool extra_chosen;
  } cases[] = {
      {L"FixedProduct=A\nOptionalProductEx=B", L"[A]", L"[]", L"[B]", true},
      {L"OptionalProductEx=A,B", L"", L"[]", L"[A][B]", false},
      {L"FixedProduct=Held,A\nOptionalProductEx=Held", L"[A]", L"[]", L"", false},
      {L"ZoProduct=Held,Missing,B,A\nFixedProduct=A\nOptionalProduct=A", L"[B]", L"", L"", false},
      {L"ZoProduct=Missing\n[DirEderaller]\nFixedProduct=A", L"[A]", L"[]", L"", false},
      {L"[DirEderaller]\nFixedProduct=A\n[Product64]\nFixedProduct=B", L"", L"[]", L"", false},
      {L"FixedProduct=BadFid,BadFolder,A", L"[A]", L"[]", L"", false},
  };
  // BadFid and BadFolder have a good address, so only the ".." in their values can be what rules
  // them out.
  const std::wstring products =
      L"\n[A]\nUrls=http://host/a\n[B]\nUrls=http://host/b\n[Held]\nUrls=http://host/held\n"
      L"[BadFid]\nUrls=http://host/a\nFid=..\\a\n[BadFolder]\nUrls=http://host/a\nTargetDir=..\\..\\Windows\n";
  // Must exist before the first load, since loading is what drops a product whose mutex is held.
  // The name is the common prefix plus the section.
  const CAutoMutex other_installer{L"VelkInstallerProduct_Held"};
  for (const auto& row : cases) {
    CInstallConfig config;
    Load(config, L"[Product32]\n" + row.lists + products);
    EXPECT_EQ(std::tuple(Sections(config, Fixed), Sections(config, Optional), Sections(config, Extra)),
              std::tie(row.fixed, row.optional, row.extra));
    EXPECT_EQ(config.IsExtraListChosen(), row.extra_chosen) << row.lists;
  }
}

TEST(SetupIni, SeedsNoLongerThanTheTickedProductsAsk) {
  CInstallConfig config;
  Load(config, L"[DirEderaller]\nGermTime=500\n[Product32]\nFixedProduct=A\n[A]\nUrls=a/a\nGermTime=30\n");
  // The main section's 500 seconds stand while the built-in product is ticked; without it the 30
  // seconds of product A apply.
  EXPECT_EQ(config.GetSeedingSeconds(), 500);
  config.GetProduct(Optional, 0).checked = false;
  EXPECT_EQ(config.GetSeedingSeconds(), 30);
  config.GetProduct(Optional, 0).checked = true;
  // The shorter time has been kept since the call before, so ticking the product again doesn't
  // bring back 500.
  EXPECT_EQ(config.GetSeedingSeconds(), 30);
}

TEST(SetupIni, LoadsPicturesOnlyFromItsOwnFolder) {
  WriteBitmap(TestPath(L"logo.bmp"), 48);
  // The outside picture really exists and is valid, so a refusal can only come from its place.
  WriteBitmap(TestPath(L"..\\outside.bmp"), 20);
  WriteTestFile(TestPath(L"broken.bmp"), AsBytes("no picture"));
  CInstallConfig config;
  Load(config,
       LR"([DirEderaller]
Logo=logo.bmp|0xFF00FF
PRLogo=..\outside.bmp
[Product32]
FixedProduct=A,B
[A]
Urls=a/a
SmallLogo=broken.bmp
BigLogo=logo.bmp
[B]
Urls=a/a
SmallLogo=..\outside.bmp
)");
  EXPECT_EQ(WidthOf(config.GetImage(kImageLogo)), 48);
  EXPECT_EQ(config.GetImageTransparentColor(kImageLogo), 0xFF00FF);
  EXPECT_FALSE(config.GetImage(kImagePrLogo));
  const int big_logo = config.GetProduct(Fixed, 0).big_logo;
  // The broken small logo doesn't move the big one up: it still gets the second number.
  EXPECT_EQ(big_logo, kFirstProductImage + 1);
  EXPECT_EQ(WidthOf(config.GetImage(big_logo)), 48);
  // The colour belongs to the entry and not to the picture file, which the main logo uses with a
  // colour.
  EXPECT_EQ(config.GetImageTransparentColor(big_logo), kNoTransparentColor);
  EXPECT_EQ(config.GetProduct(Fixed, 0).small_logo, kNoImage);
  EXPECT_EQ(config.GetProduct(Fixed, 1).small_logo, kNoImage);
}

TEST(Caches, ReplaceAPictureAndKeepAFont) {
  WriteBitmap(TestPath(L"first.bmp"), 8);
  WriteBitmap(TestPath(L"second.bmp"), 16);
  CCommonImage images;
  images.AddImageFromFile(1, TestPath(L"first.bmp"), 111);
  images.AddImageFromFile(1, TestPath(L"second.bmp"), 222);
  EXPECT_EQ(WidthOf(images.GetImage(1)), 16);
  // Only the picture is replaced under a used number; the extra value of the first call stays.
  EXPECT_EQ(images.GetImageExtra(1), 111);

  CCommonFont fonts;
  LOGFONTW font{};
  ASSERT_TRUE(GetObjectW(fonts.GetFont(kFontBigBold), sizeof(font), &font));
  // A negative height asks for the height of the characters, not of the cell.
  EXPECT_EQ(std::tuple(font.lfHeight, font.lfWeight, std::wstring{font.lfFaceName}), std::tuple(-16, 700, L"宋体"));
  // The same handle comes back, so the font is made once and callers share it.
  EXPECT_EQ(fonts.GetFont(kFontBigBold), fonts.GetFont(kFontBigBold));
  EXPECT_EQ(fonts.GetFont(kFontCount), nullptr);
}

TEST(InstallManager, MakesTasksForTickedProductsThatNobodyElseHolds) {
  ASSERT_TRUE(TheApp().PreInit());
  CInstallConfig& config = *TheApp().GetConfig();
  config.SetCommandLineOptions({.package_dir = TempFolder()});
  std::wstring text = L"[Product32]\nFixedProduct=Taken,A\nOptionalProduct=Unticked,B\nOptionalProductEx=C\n";
  for (const std::wstring name : {L"Taken", L"A", L"B", L"C", L"Unticked"}) {
    text +=
        Format(L"[%s]\nName=%s\nUrls=a/a\nChecked=%d\nPackageSize=1\nSetupSize=1\n", name, name, name != L"Unticked");
  }
  // Loading comes before the mutex below is taken. The other way round, Taken would be dropped
  // from the list here and BuildTaskList would never meet it.
  Load(config, text);
  // Both installers showed the product; the other one was first to install.
  const CAutoMutex other_installer{L"VelkInstallerProduct_Taken"};

  CInstallManager manager;
  // A task for the built-in product would add nothing to this text, as that product has no
  // section.
  const auto task_names = [&] {
    std::wstring names;
    for (int i = 0; i < manager.GetTaskCount(); ++i) names += manager.GetTask(i)->GetProduct().section;
    return names;
  };
  // With no tasks yet, "all" holds and "any" doesn't.
  EXPECT_TRUE(manager.AllSucceeded());
  EXPECT_FALSE(manager.AnySucceeded());
  ASSERT_TRUE(manager.BuildTaskList());
  // Tasks follow the order fixed, optional, extra.
  EXPECT_EQ(task_names(), L"ABC");
  config.SetExtraListChosen(false);
  ASSERT_TRUE(manager.BuildTaskList());
  EXPECT_EQ(task_names(), L"AB");
  EXPECT_TRUE(MutexExists(L"VelkInstallerProduct_A"));
  // Building the list again gives up the mutex of a product that no longer has a task.
  EXPECT_FALSE(MutexExists(L"VelkInstallerProduct_C"));

  EXPECT_TRUE(manager.CheckDiskSpace());
  // Index 1 is A, because Taken keeps its place in the product list. 2^60 bytes are more than a
  // disk has free.
  config.GetProduct(Fixed, 1).setup_size = uint64_t{1} << 60;
  EXPECT_FALSE(manager.CheckDiskSpace());

  // The engine does not run, so no task can start.
  EXPECT_FALSE(manager.StartFirstTask());
  // A start that fails marks its task as failed but doesn't go on to the next one; the caller has
  // to do that, and only after the second failure is the list finished.
  EXPECT_TRUE(manager.GetTask(0)->IsFailed());
  EXPECT_FALSE(manager.AreAllTasksFinished());
  EXPECT_FALSE(manager.StartNextTask());
  EXPECT_TRUE(manager.AreAllTasksFinished());
  EXPECT_FALSE(manager.StartNextTask());
  // The index stays on the last of the two tasks instead of running past the end.
  EXPECT_EQ(manager.GetCurrentIndex(), 1);
  config.UnlockProducts();
  EXPECT_FALSE(MutexExists(L"VelkInstallerProduct_A"));
}
