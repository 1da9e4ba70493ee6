// The main section and the page sections.
#include "installer/config/setup_ini_reader.h"

#include "common/files.h"
#include "common/text.h"
#include "installer/system/safe_path.h"
#include "installer/system/system_checks.h"

namespace {

constexpr int kMaxSeconds = 10000;
constexpr int kMaxBrowserPageLines = 4;
constexpr SIZE kMinWindowSize{400, 300};
constexpr SIZE kMaxWindowSize{1024, 768};

constexpr std::array<std::wstring_view, kWizardPageCount> kPageNames{L"SelectProduct", L"Selectdetailpath",
                                                                     L"SelectTGPage", L"Install", L"Complete"};

PageState ParsePageState(std::wstring_view text) {
  if (EqualsNoCase(text, L"Hide")) return PageState::Hide;
  if (EqualsNoCase(text, L"Minimized")) return PageState::Minimized;
  if (EqualsNoCase(text, L"Smart")) return PageState::Smart;
  return PageState::Normal;
}

}  // namespace

bool SetupIniReader::Load() {
  if (!FileExists(path_)) return false;

  const IniValueReader main = Section(L"DirEderaller");
  ReadMainSection(main);
  ReadProductLists(Section(Is64BitOs() ? L"Product64" : L"Product32"));
  if (config_.GetTotalProductCount() == 0) ReadProductLists(main);
  config_.LimitGermTime(/*ticked_only=*/false);

  for (int page = 0; page < kWizardPageCount; ++page) {
    if (!page_sections_[page].empty()) ReadPageSection(page, Section(page_sections_[page]));
  }
  return true;
}

int SetupIniReader::ReadSeconds(const IniValueReader& section, const wchar_t* key, int fallback) {
  return ClampValue(section.Integer(key, fallback), 1, kMaxSeconds);
}

bool SetupIniReader::LoadPicture(int id, const TextNumberItem& file) {
  if (file.text.empty() || !StaysInsideFolder(file.text)) return false;
  return bool{config_.images_.AddImageFromFile(id, JoinPath(FolderOf(path_), file.text), file.number)};
}

void SetupIniReader::ReadMainSection(const IniValueReader& main) {
  ReadWindowLook(main);
  config_.company_ = main.Text(L"Company");
  config_.license_url_ = main.Text(L"LicenseURL");
  config_.from_id_ = Trim(main.Text(L"From"));
  config_.germ_time_ = ReadSeconds(main, L"GermTime", config_.germ_time_);
  config_.game_mode_.SetGameList(main.Text(L"GameList"));
  ReadPageNames(main.Text(L"WizardPage"));

  LoadPicture(kImagePrLogo, TextNumberItem{main.Text(L"PRLogo")});
  config_.caption_ = main.Text(L"Caption");
  config_.check_box_name_ = main.Text(L"CheckBoxName");
  config_.bold_descriptions_ = main.NumberedTexts(L"BoldDes%d", kMaxBrowserPageLines);
  config_.descriptions_ = main.NumberedTexts(L"Descrip%d", kMaxBrowserPageLines);
}

void SetupIniReader::ReadWindowLook(const IniValueReader& main) {
  LoadPicture(kImageLogo, TextNumberItem{main.Text(L"Logo")});
  config_.title_.Parse(main.Text(L"Title"));
  config_.top_title_ = main.Text(L"TopTitle");
  config_.title_bk_color_ = ParseNumber(main.Text(L"TitleBkColor"), config_.title_bk_color_);
  config_.margin_ = ParseRectValue(main.Text(L"Margin"));
  if (const std::wstring text = main.Text(L"MainWindowSize"); !text.empty()) {
    const POINT size = ParsePointValue(text);
    config_.window_size_ = {ClampValue(size.x, kMinWindowSize.cx, kMaxWindowSize.cx),
                            ClampValue(size.y, kMinWindowSize.cy, kMaxWindowSize.cy)};
  }
}

void SetupIniReader::ReadPageNames(const std::wstring& list) {
  page_sections_ = {};
  for (const std::wstring& entry : SplitList(list, L',')) {
    if (entry.empty()) break;
    for (int page = 0; page < kWizardPageCount; ++page) {
      if (EqualsNoCase(entry, kPageNames[page])) page_sections_[page] = entry;
    }
  }
}

void SetupIniReader::ReadPageSection(int page, const IniValueReader& section) {
  PageOptions& options = config_.pages_[page];
  options.state = ParsePageState(section.Text(L"PageState"));
  options.show_cancel_button = section.Flag(L"ShowCancelButton", page == kPageInstall);
  // The install page drives the downloads, so it cannot be skipped.
  if (page == kPageInstall && options.state == PageState::Hide) options.state = PageState::Minimized;
  if (page == kPageSelectProduct) ReadProductPageTexts(section);
}

void SetupIniReader::ReadProductPageTexts(const IniValueReader& section) {
  ProductPageTexts& texts = config_.product_page_texts_;
  section.StyledText(L"FixedProductText", texts.fixed_product_text);
  section.StyledText(L"OptionalProductText", texts.optional_product_text);
  section.StyledText(L"InstalledProductText", texts.installed_product_text);
  section.StyledText(L"SubTitle", texts.sub_title);
  section.StyledText(L"SubText", texts.sub_text);
  section.StyledText(L"AllProductInstalledPrompt", texts.all_product_installed_prompt);
  texts.sub_text_height = section.Integer(L"SubTextHeight");
  texts.sub_text_margin = section.Integer(L"SubTextMargin");
}
