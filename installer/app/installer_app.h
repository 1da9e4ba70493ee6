// The one application object: it owns the configuration, the install manager, the download library and the step
// statistics. UI thread only, but for what the configuration worker runs, which is marked.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "installer/app/installer_ui.h"
#include "installer/config/install_config.h"
#include "installer/install/install_manager.h"
#include "installer/report/instcomp_reporter.h"
#include "installer/report/instcomp_status.h"

class CHttpDownload;

enum class ConfigErrorKind {
  None = 0,
  UrlRefused = 1,
  DownloadFailed = 2,
  LibraryUnusable = 3,
  UnpackFailed = 4,
  IniMissing = 5,
  TimedOut = 6,
};

// One attempt to fetch the configuration. It fills an object of its own, which the application takes into use only
// after the attempt has ended: a worker that outlives its dialog can do no harm.
struct ConfigDownload {
  std::unique_ptr<CInstallConfig> config;
  bool loaded = false;
  ConfigErrorKind error = ConfigErrorKind::None;
  int seconds = 0;
};

class CInstallerApp {
 public:
  CInstallerApp();
  ~CInstallerApp();

  bool PreInit();
  bool Init(IInstallerUi& ui);
  int Run(IInstallerUi& ui);
  // May run after a partial Init, and more than once.
  void Shutdown();
  // The little that must be undone when the process is about to end in the middle of its work.
  void ReleaseEngines();

  // Null before their step of the start-up, and after Shutdown.
  CInstallConfig* GetConfig() const { return config_.get(); }
  CInstallManager* GetInstallManager() const { return install_manager_.get(); }
  CHttpDownload* GetHttpDownload() const { return http_download_.get(); }
  HWND GetMainWindow() const { return main_window_; }
  bool IsSilent() const { return config_ && config_->IsSilent(); }
  // Where the download library was unpacked.
  std::wstring GetLibraryPath() const;

  void PostTaskStateChanged();

  // Without a from id these send nothing. `appkey` is a product's section; `extra` begins with "&".
  void ReportStatus(InstcompStatus status, std::wstring_view appkey = {}, std::wstring_view extra = {});
  void ReportStatusNow(InstcompStatus status);
  bool HasFromId() const { return !from_id_.empty(); }
  void SetFromId(std::wstring_view id) { from_id_ = id.substr(0, id.find(L'\0')); }
  void SetInstallKind(InstallKind kind) { install_kind_ = kind; }

  bool ParseCommandLine();
  bool LoadConfig(IInstallerUi& ui);
  bool LoadLocalConfig();

  // These two run on the configuration worker when there is one.
  bool DownloadConfig();
  bool ExtractDownloadLibrary();

 private:
  bool WaitForConfigWorker(IInstallerUi& ui);
  ConfigErrorKind FetchConfig();
  void TakeFromIdOfConfig();
  std::wstring StatusPath(InstcompStatus status, const std::wstring& version) const;
  void StopEngines();

  const std::wstring machine_id_;
  std::wstring from_id_;
  InstallKind install_kind_ = InstallKind::None;
  CInstCompReporter reporter_;

  std::unique_ptr<CInstallConfig> config_;
  std::unique_ptr<CHttpDownload> http_download_;
  std::unique_ptr<CInstallManager> install_manager_;
  HWND main_window_ = nullptr;

  UniqueHandle config_worker_;
  ConfigDownload download_;  // the worker's while it runs
  ConfigErrorKind config_error_ = ConfigErrorKind::None;
  int config_download_seconds_ = 0;

  mutable std::mutex library_path_mutex_;
  std::wstring library_path_;
};

CInstallerApp& TheApp();
