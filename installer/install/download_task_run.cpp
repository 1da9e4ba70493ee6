// Running the package's installer, watching it, and running the installed product.
#include <algorithm>

#include "common/files.h"
#include "common/format.h"
#include "common/text.h"
#include "installer/app/installer_app.h"
#include "installer/install/damaged_notice.h"
#include "installer/install/download_task.h"
#include "installer/system/executable_file.h"
#include "installer/system/processes.h"
#include "installer/system/system_checks.h"
#include "installer/system/temp_files.h"

#include <shellapi.h>
#include <shlobj.h>

namespace {

constexpr UINT kTerminatedExitCode = 2;
constexpr DWORD kTerminationWaitMs = 3000;

bool IsAscii(std::wstring_view text) {
  return std::ranges::all_of(text, [](wchar_t c) { return c < 128; });
}

std::wstring SystemTempFolder() {
  wchar_t folder[MAX_PATH]{};
  GetSystemDirectoryW(folder, std::size(folder));
  return folder[0] ? JoinPath(folder, L"TEMP") : L"";
}

UniqueHandle OpenWithShell(const std::wstring& file, const std::wstring& parameters) {
  SHELLEXECUTEINFOW request{
      .cbSize = sizeof(request),
      .fMask = SEE_MASK_NOCLOSEPROCESS,
      .lpVerb = L"open",
      .lpFile = file.c_str(),
      .lpParameters = parameters.c_str(),
      .nShow = SW_SHOW,
  };
  // In a silent run nobody is there to close the shell's error box.
  if (TheApp().IsSilent()) request.fMask |= SEE_MASK_FLAG_NO_UI;
  return UniqueHandle{ShellExecuteExW(&request) ? request.hProcess : nullptr};
}

bool IsGenuineProcess(DWORD process_id) {
  const auto modules = ListProcessModules(process_id);
  return modules && !modules->empty() && VerifyFileSignature(modules->front());
}

}  // namespace

void CDownloadTask::StartInstaller() {
  installer_ = RunInstaller();
  install_start_tick_ = GetTickCount();
  Finish(installer_ ? DownloadTaskState::Installing : DownloadTaskState::Failed);
}

UniqueHandle CDownloadTask::RunInstaller() {
  ProductInfo& product = GetProduct();
  // The packages take the rest of the line for the folder, so it is last and has no quotes.
  const std::wstring parameters =
      Format(product.disable_silence_mode ? L"%s /D=%s" : L"%s /S /D=%s", product.setup_param, product.install_dir);
  const std::wstring file = CopyToTemp(package_path_).value_or(package_path_);
  if (file != package_path_) product.temp_copy_path = file;
  return Execute(file, parameters, FileRole::Package);
}

// Some packages cannot open themselves under a path that is not plain ASCII. The copy runs with our rights, so it goes
// only where no other user can put a library beside it.
std::optional<std::wstring> CDownloadTask::CopyToTemp(const std::wstring& path) {
  if (IsAscii(path)) return path;
  const auto copy_into = [&](const std::wstring& folder) -> std::optional<std::wstring> {
    if (folder.empty() || !IsAscii(folder)) return std::nullopt;
    std::wstring copy = UnusedTempName(folder, L"ins", L".exe");
    if (copy.empty() || !CopyFileW(path.c_str(), copy.c_str(), TRUE)) return std::nullopt;
    return copy;
  };
  const std::wstring temp = TempFolder();
  for (const std::wstring& folder : {temp, ShortPathOf(temp)}) {
    if (auto copy = copy_into(folder)) return copy;
  }
  // Every user may create files in these, so the copy gets a folder of its own inside.
  for (const std::wstring& shared : {GetSpecialFolder(CSIDL_COMMON_APPDATA), SystemTempFolder()}) {
    if (shared.empty() || !IsAscii(shared)) continue;
    const std::wstring folder = MakeAdminOnlyFolder(shared);
    if (folder.empty()) continue;
    if (auto copy = copy_into(folder)) {
      GetProduct().temp_copy_folder = folder;
      return copy;
    }
    RemoveDirectoryW(folder.c_str());
  }
  return std::nullopt;
}

UniqueHandle CDownloadTask::Execute(const std::wstring& file, const std::wstring& parameters, FileRole role) {
  // While it is open, nobody can exchange the file between the check and the start.
  UniqueFile guard = OpenForReading(file);
  if (!FileExists(file)) return {};
  if (guard && VerifyFileSignature(file)) return OpenWithShell(file, parameters);
  guard.Reset();
  ExitForDamagedFile(file, role);
  return {};
}

void CDownloadTask::ExitForDamagedFile(std::wstring file, FileRole role) {
  Stop();
  // The notice runs a message loop, in which the install page must not take this task for done and move on.
  finished_ = false;
  // setup.ini can name any file of the machine as the installed product, so only what was downloaded is deleted.
  if (role == FileRole::Package) {
    Sleep(kEngineReleaseMs);
    DeleteFileW(file.c_str());
    DeleteFileW(package_path_.c_str());
    // The process ends below without the shutdown, which would otherwise remove the copy's own folder.
    if (ProductInfo& product = GetProduct(); !product.temp_copy_folder.empty()) {
      RemoveDirectoryW(product.temp_copy_folder.c_str());
      product.temp_copy_folder.clear();
    }
  }
  TheApp().ReleaseEngines();
  ShowDamagedPackageNotice(file, GetSuiteDisplayName(), /*then_exit=*/true);
}

bool CDownloadTask::IsInstallerActive() const {
  return installer_ && WaitForSingleObject(installer_.Get(), 0) == WAIT_TIMEOUT;
}

int CDownloadTask::GetInstallerExitCode() const {
  DWORD code = 0;
  return installer_ && GetExitCodeProcess(installer_.Get(), &code) ? static_cast<int>(code) : -1;
}

bool CDownloadTask::IsFinished() {
  if (installer_ && !IsInstallerActive()) installer_.Reset();
  return IsFailed() || IsDone();
}

void CDownloadTask::TerminateInstaller() {
  // The package's temporary copy can be deleted only when the process is really gone.
  if (installer_ && TerminateProcess(installer_.Get(), kTerminatedExitCode)) {
    WaitForSingleObject(installer_.Get(), kTerminationWaitMs);
  }
  state_ = DownloadTaskState::Failed;
}

void CDownloadTask::CheckSetupTimeout() {
  if (setup_countdown_ < 0) {
    setup_countdown_ = 0;
  } else if (setup_countdown_ == 0 && !IsFailed() && IsInstallerActive()) {
    TheApp().ReportStatus(InstcompStatus::InstallerTimedOut, section_);
    TerminateInstaller();
  }
}

// The time that the user spends in one of the product's own dialogs does not count against its installer.
bool CDownloadTask::NoPopupProcessRunning() const {
  const std::vector<std::wstring>& names = GetProduct().popup_processes;
  if (names.empty()) return true;
  return std::ranges::none_of(ListProcesses(), [&](const RunningProcess& process) {
    const auto is_its_name = [&](const std::wstring& name) { return EqualsNoCase(name, process.executable_name); };
    return process.id != GetCurrentProcessId() && std::ranges::any_of(names, is_its_name) &&
           IsGenuineProcess(process.id);
  });
}

// Also takes the folder over into the product: its installer may have chosen another than it was given.
std::optional<std::wstring> CDownloadTask::FindInstalledMainFile() {
  ProductInfo& product = GetProduct();
  const auto folder = product.ReadRegisteredFolder();
  if (!folder) return std::nullopt;
  product.install_dir = *folder;
  std::wstring file = JoinPath(*folder, product.main_file);
  if (!FileExists(file)) return std::nullopt;
  return file;
}

bool CDownloadTask::CanRunProduct() {
  return FindInstalledMainFile() && GetProduct().HasExtraFilesIn(GetProduct().install_dir);
}

void CDownloadTask::RunInstalledProduct() {
  if (const auto file = FindInstalledMainFile()) Execute(*file, GetProduct().run_param, FileRole::InstalledProduct);
}
