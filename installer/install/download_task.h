// Carries one product from its download to its running installer. UI thread only: the install page's polls drive it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/unique_handle.h"
#include "engine/core/p2sp_task_info.h"
#include "installer/config/product_info.h"
#include "installer/report/log_builder.h"

class CDownloadTask;
class CHttpDownload;

class IDownloadCallback {
 public:
  virtual ~IDownloadCallback() = default;

  virtual CDownloadTask* GetCurrentTask() const = 0;
  virtual void OnTaskStateChanged() = 0;
  virtual void OnTaskEvent() = 0;
};

enum class DownloadTaskState {
  Pending = 0,
  Installing = 2,  // the installer was started, which is all that success means
  Failed = 3,
};

enum class DownloadTaskError {
  None = 0,
  Md5Mismatch = 1,
  BadSignature = 2,
  // The finish status with which the download ended.
  Status3 = 3,
  Status4 = 4,
  Status5 = 5,
  Status6 = 6,
};

enum class DownloadSource { Engine = 1, Library = 2 };

enum class TaskStartResult { Downloading = 1, Installing = 2, Failed = 3 };

class CDownloadTask {
 public:
  CDownloadTask();
  ~CDownloadTask();

  void Bind(ProductList list, int index);
  void SetCallback(IDownloadCallback* callback) { callback_ = callback; }
  IDownloadCallback* GetCallback() const { return callback_; }

  TaskStartResult Start(const ProductInfo& product);
  // GetStatus, and whatever follows from that status: the fall-back, the verification, the installer, the reports.
  bool Poll(P2SPTaskInfo& info);
  bool GetStatus(P2SPTaskInfo& info);
  void Stop();
  void StopSeeding();

  ProductList GetList() const { return list_; }
  int GetIndex() const { return index_; }
  ProductInfo& GetProduct() const;
  const std::wstring& GetSectionName() const { return section_; }
  bool NeedsReboot() const { return GetProduct().need_reboot; }
  bool PackageExists() const;
  bool HasEngineTask() const { return engine_task_id_ != kNoEngineTask; }
  int GetEngineTaskId() const { return engine_task_id_; }

  bool IsSucceeded() const { return state_ == DownloadTaskState::Installing; }
  bool IsFailed() const { return state_ == DownloadTaskState::Failed; }
  DownloadTaskError GetErrorKind() const { return error_; }
  // The task has said that it reached its end, and holds no installer.
  bool IsDone() const { return finished_ && !installer_; }
  // Nothing is left to wait for. Lets go of an installer that has exited.
  bool IsFinished();

  bool IsInstallerRunning() { return installer_ && !IsFinished(); }
  bool IsInstallerActive() const;
  // -1 without a process.
  int GetInstallerExitCode() const;
  uint32_t GetInstallStartTick() const { return install_start_tick_; }
  void TerminateInstaller();

  // The seconds that the installer may still run. The install page counts them down while IsAwaitingSetup holds.
  int GetSetupCountdown() const { return setup_countdown_; }
  void SetSetupCountdown(int seconds) { setup_countdown_ = seconds; }
  bool IsAwaitingSetup() const { return finished_ && NoPopupProcessRunning(); }
  void CheckSetupTimeout();

  bool CanRunProduct();
  void RunInstalledProduct();

 private:
  static constexpr int kNoEngineTask = -1;
  // How long the engine is given to close a package before it is deleted.
  static constexpr DWORD kEngineReleaseMs = 1000;

  enum class FileRole { Package, InstalledProduct };

  void BuildTaskUrl(const ProductInfo& product);
  static bool NeedsDownload(const ProductInfo& product);
  bool ShouldFallBack(const P2SPTaskInfo& info) const;
  bool FallBackToLibrary(P2SPTaskInfo& info);
  void VerifyAndInstall(const P2SPTaskInfo& info);
  bool CheckMd5() const;
  void RejectPackage(DownloadTaskError error, const P2SPTaskInfo& info);
  void FailDownload(DownloadTaskError error, const P2SPTaskInfo& info);
  void Finish(DownloadTaskState state);
  void RemoveEngineTask();
  uint32_t SecondsSinceStart() const;

  void StartInstaller();
  UniqueHandle RunInstaller();
  UniqueHandle Execute(const std::wstring& file, const std::wstring& parameters, FileRole role);
  void ExitForDamagedFile(std::wstring file, FileRole role);
  std::optional<std::wstring> CopyToTemp(const std::wstring& path);
  bool NoPopupProcessRunning() const;
  std::optional<std::wstring> FindInstalledMainFile();

  void ReportFailure(const P2SPTaskInfo& info);
  void ReportTransfer(const P2SPTaskInfo& info);
  int ReportedErrorCode(int source_code) const;

  ProductList list_ = ProductList::Optional;
  int index_ = -1;
  std::wstring section_;
  IDownloadCallback* callback_ = nullptr;

  DownloadTaskState state_ = DownloadTaskState::Pending;
  DownloadTaskError error_ = DownloadTaskError::None;
  bool finished_ = false;
  bool verified_ = false;
  ComPtr<ILogBuilder> report_;

  std::wstring task_url_;
  std::wstring package_path_;
  int engine_task_id_ = kNoEngineTask;
  DownloadSource source_ = DownloadSource::Engine;
  std::unique_ptr<CHttpDownload> library_;
  uint32_t start_tick_ = 0;
  std::vector<std::wstring> paths_to_delete_;

  UniqueHandle installer_;
  uint32_t install_start_tick_ = 0;
  int setup_countdown_ = 180;
};

std::unique_ptr<CDownloadTask> CreateDownloadTask();
