// Start-up, shutdown and the step statistics.
#include "installer/app/installer_app.h"

#include "base/machine/machine_id.h"
#include "common/format.h"
#include "common/text.h"
#include "engine/core/engine_api.h"
#include "installer/app/command_parser.h"
#include "installer/download/http_download.h"
#include "installer/report/logger.h"
#include "installer/system/executable_file.h"
#include "installer/system/firewall.h"
#include "installer/system/shell.h"
#include "installer/system/string_table.h"

namespace {

constexpr size_t kMaxStatusPathLength = 1023;
// Just over the interval of the download reports' sender, so that the report of a stopped task still goes out.
constexpr DWORD kLastReportWaitMs = 220;
// The steps in which the wrapper's own Unload waits for a blocking download to end.
constexpr DWORD kCancelStepMs = 110;

struct ConfigErrorReport {
  UINT text_id;
  InstcompStatus status;
};

ConfigErrorReport ReportFor(ConfigErrorKind kind) {
  switch (kind) {
    case ConfigErrorKind::UrlRefused:
      return {IDS_CONFIG_NOT_OFFICIAL, InstcompStatus::ConfigUrlRefused};
    case ConfigErrorKind::DownloadFailed:
      return {IDS_CONFIG_DOWNLOAD_FAILED, InstcompStatus::ConfigDownloadFailed};
    case ConfigErrorKind::LibraryUnusable:
      return {IDS_LIBRARY_FAILED, InstcompStatus::ConfigLibraryUnusable};
    case ConfigErrorKind::UnpackFailed:
      return {IDS_CONFIG_UNPACK_FAILED, InstcompStatus::ConfigUnpackFailed};
    case ConfigErrorKind::IniMissing:
      return {IDS_CONFIG_LOAD_FAILED, InstcompStatus::ConfigIniMissing};
    default:
      return {IDS_CONFIG_TIMED_OUT, InstcompStatus::ConfigTimedOut};
  }
}

std::wstring ReadMachineId() {
  wchar_t id[100]{};
  GetMachineMidW(id, std::size(id));
  return std::wstring{FieldText(id)};
}

// A fault during the teardown ends the process without a dialog.
LONG WINAPI TopLevelExceptionFilter(EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }

}  // namespace

CInstallerApp& TheApp() {
  static CInstallerApp app;
  return app;
}

CInstallerApp::CInstallerApp() : machine_id_(ReadMachineId()) {}

CInstallerApp::~CInstallerApp() = default;

bool CInstallerApp::PreInit() {
  reporter_.Start();
  SetFromId(Trim(ResourceString(IDS_FROM_ID)));
  if (config_) return false;
  config_ = std::make_unique<CInstallConfig>();
  ParseCommandLine();
  return true;
}

bool CInstallerApp::ParseCommandLine() {
  return CCommandParser{config_.get(), Format(L"%s %s", GetCommandLineW(), ResourceString(IDS_DEFAULT_SWITCHES))}
      .Parse();
}

bool CInstallerApp::Init(IInstallerUi& ui) {
  CLogger::Instance().Start();
  http_download_ = std::make_unique<CHttpDownload>();
  install_manager_ = std::make_unique<CInstallManager>();
  AddSelfFirewallException();

  const bool loaded = LoadConfig(ui);
  ReportStatus(InstcompStatus::ConfigLoadRan, {}, Format(L"&usetime=%d", config_download_seconds_));
  if (loaded) return true;

  const ConfigErrorReport report = ReportFor(config_error_);
  const bool interactive = !IsSilent() && config_->HasInitUi();
  if (interactive) ReportStatus(report.status);
  if (LoadLocalConfig()) return true;
  if (interactive) MessageBoxFromResource(nullptr, report.text_id, config_->GetTitle().text, MB_ICONINFORMATION);
  return false;
}

int CInstallerApp::Run(IInstallerUi& ui) {
  main_window_ = ui.CreateMainWindow();
  if (!main_window_) return 0;
  ShowWindow(main_window_, IsSilent() ? SW_HIDE : SW_SHOW);
  if (IsSilent()) SendMessageW(main_window_, WM_COMMAND, ID_INSTALL, 0);
  return ui.RunMessageLoop();
}

void CInstallerApp::Shutdown() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOALIGNMENTFAULTEXCEPT | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(TopLevelExceptionFilter);

  if (install_manager_) install_manager_->StopInstallers();
  install_manager_.reset();
  if (config_) {
    config_->UnlockProducts();
    config_->DeleteTempPackages();
  }
  config_.reset();

  // A worker that outlived its dialog may still be downloading the cabinet, so it is asked to stop before it is waited
  // for. Loading the library clears the request, so the request is raised again while the worker runs.
  if (config_worker_) {
    do {
      if (http_download_) http_download_->RequestCancel();
    } while (WaitForSingleObject(config_worker_.Get(), kCancelStepMs) == WAIT_TIMEOUT);
  }
  config_worker_.Reset();
  download_ = {};
  http_download_.reset();

  reporter_.Stop();
  StopEngines();
}

void CInstallerApp::ReleaseEngines() {
  StopEngines();
  RemoveSelfFirewallException();
}

void CInstallerApp::StopEngines() {
  engine::Uninit();
  Sleep(kLastReportWaitMs);
  CLogger::Instance().Stop();

  const std::wstring library = GetLibraryPath();
  if (!library.empty() && !DeleteFileW(library.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
    MoveFileExW(library.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  }
}

void CInstallerApp::PostTaskStateChanged() {
  if (main_window_) PostMessageW(main_window_, UM_TASKSTATECHANGED, 0, 0);
}

void CInstallerApp::ReportStatus(InstcompStatus status, std::wstring_view appkey, std::wstring_view extra) {
  if (!HasFromId()) return;
  std::wstring path = StatusPath(status, config_ ? config_->GetVersion() : GetModuleVersionText());
  if (!appkey.empty()) path += Format(L"&appkey=%s", appkey);
  path += extra;
  if (install_kind_ != InstallKind::None) path += Format(L"&new=%d", install_kind_);
  reporter_.Post(path.substr(0, kMaxStatusPathLength));
}

void CInstallerApp::ReportStatusNow(InstcompStatus status) {
  if (HasFromId()) CInstCompReporter::Send(StatusPath(status, GetModuleVersionText()).substr(0, kMaxStatusPathLength));
}

std::wstring CInstallerApp::StatusPath(InstcompStatus status, const std::wstring& version) const {
  return Format(L"/instcomp.htm?soft=323&status=%d&mid=%s&from=%s&ver=%s&count=%d", status, machine_id_, from_id_,
                version, CountInstallerProcesses());
}
