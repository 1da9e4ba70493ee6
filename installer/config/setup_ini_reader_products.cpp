// The product lists and the product sections.
#include <atomic>

#include "common/files.h"
#include "common/format.h"
#include "common/text.h"
#include "installer/config/setup_ini_reader.h"
#include "installer/system/executable_file.h"
#include "installer/system/installed_folder.h"
#include "installer/system/safe_path.h"
#include "installer/system/string_table.h"

namespace {

constexpr wchar_t kBrokenVersion[] = L"0.0.0.0";
constexpr std::wstring_view kPdownPrefix = L"pdown://";
constexpr int kMaxDescriptions = 99;
constexpr int kMinSetupSeconds = 20;
constexpr int kMaxSetupSeconds = 10800;

std::atomic<int> next_logo_id = kFirstProductImage;

std::wstring InstalledVersion(const ProductInfo& product, const std::wstring& version_file_name) {
  const std::wstring main_file = JoinPath(product.install_dir, product.main_file);
  std::wstring version_file = JoinPath(product.install_dir, version_file_name);
  if (!FileExists(version_file)) version_file = main_file;

  const bool genuine =
      VerifyFileSignature(main_file) && (version_file == main_file || VerifyFileSignature(version_file));
  if (!genuine || !product.HasExtraFilesIn(product.install_dir)) return kBrokenVersion;
  return GetFileVersionText(version_file).value_or(kBrokenVersion);
}

bool IsAntivirusInstalled() {
  auto folder = ReadAppPath(L"Pellix.exe");
  if (!folder) {
    folder = ReadInstalledFolder(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Pellix",
                                 L"InstallLocation");
  }
  return folder && VerifyFileSignature(JoinPath(*folder, L"Pellix.exe"));
}

}  // namespace

void SetupIniReader::ReadProductLists(const IniValueReader& section) {
  if (const std::wstring candidates = section.Text(L"ZoProduct"); !candidates.empty()) {
    ReadProductList(candidates, ProductList::Fixed, ListRule::ZoProduct);
  } else {
    ReadProductList(section.Text(L"FixedProduct"), ProductList::Fixed, ListRule::Ordinary);
    ReadProductList(section.Text(L"OptionalProduct"), ProductList::Optional, ListRule::Ordinary);
    AddDefaultAntivirus();
  }
  const std::wstring extras = section.Text(L"OptionalProductEx");
  if (extras.empty()) config_.SetExtraListChosen(false);
  ReadProductList(extras, ProductList::Extra, ListRule::Ordinary);
}

void SetupIniReader::ReadProductList(const std::wstring& names, ProductList list, ListRule rule) {
  for (const std::wstring& name : SplitCommaList(names)) {
    if (ReadProductSection(name, list, rule) && rule == ListRule::ZoProduct) break;
  }
}

bool SetupIniReader::ReadProductSection(const std::wstring& name, ProductList list, ListRule rule) {
  ProductInfo product;
  product.section = name;
  product.mutex_name = Format(L"VelkInstallerProduct_%s", name);
  if (MutexExists(product.mutex_name)) {
    if (list == ProductList::Extra) config_.SetExtraListChosen(false);
    return false;
  }

  const IniValueReader section = Section(name);
  const std::wstring target_dir = section.Text(L"TargetDir");
  product.fid = section.Text(L"Fid");
  // The file that Fid names gets deleted and overwritten, with an administrator's rights.
  if (!StaysInsideFolder(target_dir) || !(product.fid.empty() || IsPlainFileName(product.fid))) return false;

  product.version = section.Text(L"Version");
  DetectInstalledProduct(section, product);
  if (!product.installed) product.install_dir = config_.GetDefaultInstallDir() + L'\\' + target_dir;
  if (!IsOffered(product, list, rule)) return false;

  ReadProductValues(section, list, product);
  ReadPackageSource(section, product);
  ReadProductLogos(section, product);
  if (!product.HasPackage()) return false;
  config_.GetProductList(list).push_back(std::move(product));
  return true;
}

// Also withdraws the browser page's offer where this product rules it out.
bool SetupIniReader::IsOffered(const ProductInfo& product, ProductList list, ListRule rule) {
  if (!product.installed) {
    if (list == ProductList::Extra && config_.GetExtraProductCount() > 0) config_.SetExtraListChosen(false);
    return true;
  }
  if (rule == ListRule::ZoProduct && product.installed_version != kBrokenVersion) return false;
  if (rule == ListRule::ZoProduct || list == ProductList::Extra) config_.SetExtraListChosen(false);
  return list != ProductList::Optional || !product.IsUpToDate();
}

void SetupIniReader::ReadProductValues(const IniValueReader& section, ProductList list, ProductInfo& product) {
  section.StyledText(L"Name", product.name);
  product.alias = section.Text(L"Alias");
  product.introduction = section.Text(L"Introduction");
  product.descriptions = section.NumberedTexts(L"Description%d", kMaxDescriptions);
  product.product = section.Text(L"Product");
  product.pid = section.Text(L"Pid");
  product.checked = !product.IsUpToDate() && (list == ProductList::Fixed || section.Integer(L"Checked") != 0);

  product.germ_time = ReadSeconds(section, L"GermTime", product.germ_time);
  product.p2p_timeup = ReadSeconds(section, L"P2PTimeup", product.p2p_timeup);
  product.http_timeup = ReadSeconds(section, L"HTTPTimeup", product.http_timeup);
  product.setup_timeup =
      ClampValue(section.Integer(L"SetupTimeup", product.setup_timeup), kMinSetupSeconds, kMaxSetupSeconds);
  product.package_size = section.Integer(L"PackageSize", product.package_size);
  product.setup_size = section.Integer(L"SetupSize", product.setup_size);

  product.setup_param = section.Text(L"SetupParam");
  product.run_param = section.Text(L"RunParam");
  product.disable_silence_mode = section.Integer(L"DisableSilenceMode") != 0;
  product.auto_run = section.Flag(L"AutoRun", true);
  product.need_reboot = section.Flag(L"NeedReboot");
  product.popup_processes = SplitCommaList(section.Text(L"PopupProcess"));
}

void SetupIniReader::ReadPackageSource(const IniValueReader& section, ProductInfo& product) {
  product.urls = section.Text(L"Urls");
  product.md5_file_id = section.Text(L"MD5FileID");
  product.save_to_temp = section.Flag(L"SaveToTemp");
  product.down_from_lan = section.Flag(L"DownFromLan");

  bool has_file = product.urls.find(L'/', 1) != product.urls.npos;
  // "pdown://size|file id|file name", of which the last only has to be there.
  if (const std::wstring pdown = section.Text(L"pdown"); pdown.starts_with(kPdownPrefix)) {
    auto parts = Split(std::wstring_view{pdown}.substr(kPdownPrefix.size()), L'|');
    has_file = parts.size() > 2;
    parts.resize(2);
    product.file_size = LeadingInt(parts[0]);
    product.file_id = parts[1];
  }
  if (has_file) product.package_path = JoinPath(config_.GetPackageDir(product.save_to_temp), product.fid + L".exe");
}

void SetupIniReader::ReadProductLogos(const IniValueReader& section, ProductInfo& product) {
  const auto load = [&](const wchar_t* key) -> int {
    const TextNumberItem file{section.Text(key)};
    if (file.text.empty()) return kNoImage;
    const int id = next_logo_id++;
    return LoadPicture(id, file) ? id : kNoImage;
  };
  product.small_logo = load(L"SmallLogo");
  product.big_logo = load(L"BigLogo");
}

void SetupIniReader::DetectInstalledProduct(const IniValueReader& section, ProductInfo& product) {
  const std::vector<std::wstring> files = SplitCommaList(section.Text(L"RegAppEntry"));
  if (files.empty()) return;
  product.main_file = files.front();
  product.extra_files.assign(files.begin() + 1, files.end());

  std::vector<std::wstring> place = SplitList(section.Text(L"RegAppPath"), L'|');
  if (place.empty()) return;
  place.resize(3);
  product.registry_root = ParseRegistryRootName(place[0]);
  product.registry_key = place[1];
  product.registry_value = place[2];

  const auto folder = product.ReadRegisteredFolder();
  if (!folder || !FileExists(JoinPath(*folder, product.main_file))) return;
  product.installed = true;
  product.install_dir = *folder;
  product.installed_version = InstalledVersion(product, section.Text(L"RegVersionFile"));
}

void SetupIniReader::AddDefaultAntivirus() {
  if (IsAntivirusInstalled()) return;
  ProductInfo& antivirus = config_.GetProductList(ProductList::Optional).emplace_back();
  antivirus.name.text = ResourceString(IDS_ANTIVIRUS_NAME);
  antivirus.introduction = ResourceString(IDS_ANTIVIRUS_INTRODUCTION);
  antivirus.checked = true;
}
