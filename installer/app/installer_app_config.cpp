// Fetching the configuration cabinet and loading the setup.ini inside it.
#include "common/encoding.h"
#include "common/files.h"
#include "common/scope_exit.h"
#include "common/thread.h"
#include "engine/core/engine_api.h"
#include "installer/app/installer_app.h"
#include "installer/app/url_query.h"
#include "installer/download/http_download.h"
#include "installer/download/packed_resource.h"
#include "installer/system/cabinet.h"
#include "installer/system/maker_url.h"
#include "installer/system/string_table.h"
#include "installer/system/temp_files.h"

namespace {

constexpr int kCabinetTimeoutMs = 60000;
constexpr DWORD kProgressDelayMs = 1000;
constexpr int kProgressDurationMs = 60500;

void DownloadConfigThreadProc(CInstallerApp& app) { app.DownloadConfig(); }

bool EndsWithin(HANDLE thread, DWORD timeout_ms) { return WaitForSingleObject(thread, timeout_ms) == WAIT_OBJECT_0; }

ConfigErrorKind LoadCabinet(const std::wstring& cabinet, CInstallConfig& config) {
  const std::wstring folder = cabinet + L".dir";
  // An earlier process with the same id may have left the folder, and in it a setup.ini.
  DeleteDirectoryTree(folder);
  if (!ExtractCabinet(cabinet, folder)) return ConfigErrorKind::UnpackFailed;
  const bool loaded = config.Load(JoinPath(folder, ResourceString(IDS_SETUP_INI)));
  DeleteDirectoryTree(folder);
  return loaded ? ConfigErrorKind::None : ConfigErrorKind::IniMissing;
}

}  // namespace

bool CInstallerApp::LoadConfig(IInstallerUi& ui) {
  download_ = {.config = std::make_unique<CInstallConfig>(config_->GetCommandLineOptions())};
  if (IsSilent() || config_->IsNoInitUi()) {
    DownloadConfig();
  } else if (!WaitForConfigWorker(ui)) {
    return false;
  }

  config_error_ = download_.error;
  config_download_seconds_ = download_.seconds;
  if (!download_.loaded) return false;
  config_ = std::move(download_.config);
  TakeFromIdOfConfig();
  return true;
}

// False when the worker could not be started, or still runs.
bool CInstallerApp::WaitForConfigWorker(IInstallerUi& ui) {
  config_worker_ = StartThread([this] { DownloadConfigThreadProc(*this); });
  if (!config_worker_) return false;
  if (!EndsWithin(config_worker_.Get(), kProgressDelayMs)) {
    ui.ShowConfigProgress(config_worker_.Get(), kProgressDurationMs, config_->GetTitle().text);
  }
  return EndsWithin(config_worker_.Get(), 0);
}

bool CInstallerApp::DownloadConfig() {
  if (!download_.config || !http_download_) return false;
  engine::Init();
  engine::Login();
  download_.error = ExtractDownloadLibrary() ? FetchConfig() : ConfigErrorKind::LibraryUnusable;
  download_.loaded = download_.error == ConfigErrorKind::None;
  return download_.loaded;
}

ConfigErrorKind CInstallerApp::FetchConfig() {
  const std::wstring url = WithQueryParameter(download_.config->GetConfigUrl(), L"mid=" + machine_id_);
  // Judged as the library gets it: in the ANSI code page a look-alike can turn into a real separator.
  if (!AreMakerUrlsInAnsi(ToAnsi(url))) return ConfigErrorKind::UrlRefused;

  const std::wstring cabinet = NumberedTempName(L"!@tmpini%^&", GetCurrentProcessId());
  if (cabinet.empty()) return ConfigErrorKind::DownloadFailed;
  const ScopeExit delete_cabinet{[&] { DeleteFileW(cabinet.c_str()); }};

  const DWORD start_tick = GetTickCount();
  const bool downloaded = http_download_->Download(url, cabinet, kCabinetTimeoutMs);
  download_.seconds = (GetTickCount() - start_tick) / 1000;
  if (!downloaded) return http_download_->IsTimedOut() ? ConfigErrorKind::TimedOut : ConfigErrorKind::DownloadFailed;
  return LoadCabinet(cabinet, *download_.config);
}

bool CInstallerApp::ExtractDownloadLibrary() {
  const std::wstring path = UnusedTempName(TempFolder(), L"Nuv", L"Vezive.dll");
  if (path.empty() || !UnpackResourceToFile(kDownloadLibraryId, kDownloadLibraryType, path)) return false;
  {
    const std::scoped_lock lock{library_path_mutex_};
    library_path_ = path;
  }
  return http_download_->Load(path);
}

std::wstring CInstallerApp::GetLibraryPath() const {
  const std::scoped_lock lock{library_path_mutex_};
  return library_path_;
}

bool CInstallerApp::LoadLocalConfig() {
  const std::wstring folder = JoinPath(FolderOf(ModulePath()), L"cab");
  if (!config_->Load(JoinPath(folder, ResourceString(IDS_SETUP_INI)))) {
    ReportStatus(InstcompStatus::LocalConfigFailed);
    return false;
  }
  TakeFromIdOfConfig();
  return true;
}

void CInstallerApp::TakeFromIdOfConfig() {
  if (!config_->GetFromId().empty()) SetFromId(config_->GetFromId());
}
