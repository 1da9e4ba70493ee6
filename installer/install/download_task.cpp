// The download: its start, the fall-back to the library, the verification and the end.
#include "installer/install/download_task.h"

#include "common/files.h"
#include "common/format.h"
#include "common/text.h"
#include "engine/core/engine_api.h"
#include "installer/app/installer_app.h"
#include "installer/download/http_download.h"
#include "installer/install/package_hashes.h"
#include "installer/system/executable_file.h"

namespace {

// From this size on only the signature is checked: it covers the same bytes, and the UI thread waits for both.
constexpr uint64_t kMd5SizeLimit = 0x1900000;

bool Matches(const std::optional<std::wstring>& hash, const std::wstring& expected) {
  return hash && EqualsNoCase(*hash, expected);
}

bool IsPackageOnDisk(const ProductInfo& product) {
  const std::wstring& path = product.package_path;
  if (const UniqueFile file = OpenForReading(path); !file || FileSize(file.Get()).value_or(0) == 0) return false;
  return (!product.file_id.empty() && Matches(PackageFileId(path), product.file_id)) ||
         (!product.md5_file_id.empty() && Matches(PackageMd5(path), product.md5_file_id));
}

// Nothing while the download runs, and when it has delivered the file.
std::optional<DownloadTaskError> FailureOf(FinishStatus status) {
  if (status == FinishStatus::Failed) return DownloadTaskError::None;
  const auto error = static_cast<DownloadTaskError>(status);
  if (error >= DownloadTaskError::Status3 && error <= DownloadTaskError::Status6) return error;
  return std::nullopt;
}

}  // namespace

std::unique_ptr<CDownloadTask> CreateDownloadTask() { return std::make_unique<CDownloadTask>(); }

CDownloadTask::CDownloadTask() = default;

CDownloadTask::~CDownloadTask() {
  Stop();
  if (library_) library_->Cancel();
  for (const std::wstring& path : paths_to_delete_) DeleteFileW(path.c_str());
}

void CDownloadTask::Bind(ProductList list, int index) {
  list_ = list;
  index_ = index;
}

ProductInfo& CDownloadTask::GetProduct() const { return TheApp().GetConfig()->GetProduct(list_, index_); }

bool CDownloadTask::PackageExists() const { return FileExists(package_path_); }

TaskStartResult CDownloadTask::Start(const ProductInfo& product) {
  section_ = product.section;
  if (HasEngineTask()) return TaskStartResult::Downloading;

  BuildTaskUrl(product);
  setup_countdown_ = product.setup_timeup;
  package_path_ = product.package_path;
  if (package_path_.empty()) {
    Finish(DownloadTaskState::Failed);
    return TaskStartResult::Failed;
  }
  if (!NeedsDownload(product)) {
    StartInstaller();
    return IsSucceeded() ? TaskStartResult::Installing : TaskStartResult::Failed;
  }

  // The id 0, of a task that the engine could not set up, leads to the fall-back like any task without data.
  engine_task_id_ = engine::CreateP2SPTask(0, task_url_.c_str(), package_path_.c_str());
  if (!HasEngineTask()) {
    Finish(DownloadTaskState::Failed);
    return TaskStartResult::Failed;
  }
  engine::StartTask(engine_task_id_);
  start_tick_ = GetTickCount();
  source_ = DownloadSource::Engine;
  return TaskStartResult::Downloading;
}

void CDownloadTask::BuildTaskUrl(const ProductInfo& product) {
  const std::wstring file_id_field = product.file_id.empty() ? L"" : Format(L"p2=%s|", product.file_id);
  task_url_ = Format(L"PDown://b7=1|b2=%d|%sp3=%d|p4=%d|%s|h1=%s|h3=%d|b9=%d", product.file_size, file_id_field,
                     product.p2p_timeup, product.germ_time, product.urls, product.md5_file_id, product.http_timeup,
                     product.down_from_lan);
}

// Deletes a file that stands in the package's place and is not the package.
bool CDownloadTask::NeedsDownload(const ProductInfo& product) {
  if (!product.IsInstallable() || IsPackageOnDisk(product)) return false;
  DeleteFileW(product.package_path.c_str());
  return true;
}

bool CDownloadTask::GetStatus(P2SPTaskInfo& info) {
  if (!HasEngineTask()) return false;
  info = {};
  return source_ == DownloadSource::Engine ? engine::QueryTaskInfo(engine_task_id_, &info) : library_->GetStatus(info);
}

bool CDownloadTask::Poll(P2SPTaskInfo& info) {
  if (!HasEngineTask()) return false;
  const bool answered = GetStatus(info);
  // Starting the installer can run a message loop, and with it this poll again.
  if (finished_ || verified_) return answered;
  // For a task URL that it knows the engine answers with the task that it has, which may still be seeding to the path
  // of another product with the same package. The package is then that task's file.
  if (const std::wstring_view file = FieldText(info.szFilePath); source_ == DownloadSource::Engine && !file.empty()) {
    package_path_ = file;
  }

  if (info.byFinishStatus == FinishStatus::Finished) {
    VerifyAndInstall(info);
  } else if (ShouldFallBack(info)) {
    if (!FallBackToLibrary(info)) return true;
  } else if (const auto error = FailureOf(info.byFinishStatus)) {
    FailDownload(*error, info);
  }
  return answered;
}

bool CDownloadTask::ShouldFallBack(const P2SPTaskInfo& info) const {
  const uint32_t patience_ms = GetProduct().p2p_timeup * 1000;
  return source_ == DownloadSource::Engine && info.nSessionRecvSize == 0 && GetTickCount() - start_tick_ > patience_ms;
}

bool CDownloadTask::FallBackToLibrary(P2SPTaskInfo& info) {
  TheApp().ReportStatus(InstcompStatus::FellBackToLibrary, section_, Format(L"&usetime=%d", SecondsSinceStart()));
  library_ = std::make_unique<CHttpDownload>();
  if (!library_->Load(TheApp().GetLibraryPath())) {
    TheApp().ReportStatus(InstcompStatus::FallBackUnavailable, section_);
    FailDownload(DownloadTaskError::None, info);
    return false;
  }

  // A start that fails shows in the next status.
  const ProductInfo& product = GetProduct();
  library_->Start(product.urls, package_path_, product.http_timeup, info.nFileSize);
  source_ = DownloadSource::Library;
  info.byFinishStatus = FinishStatus::Running;
  engine::RemoveTask(engine_task_id_);
  return true;
}

void CDownloadTask::VerifyAndInstall(const P2SPTaskInfo& info) {
  verified_ = true;
  if (!GetProduct().md5_file_id.empty() && info.nFileSize < kMd5SizeLimit && !CheckMd5()) {
    RejectPackage(DownloadTaskError::Md5Mismatch, info);
  } else if (!VerifyFileSignature(package_path_)) {
    RejectPackage(DownloadTaskError::BadSignature, info);
  } else {
    StartInstaller();
    ReportTransfer(info);
  }
}

bool CDownloadTask::CheckMd5() const { return Matches(PackageMd5(package_path_), GetProduct().md5_file_id); }

void CDownloadTask::RejectPackage(DownloadTaskError error, const P2SPTaskInfo& info) {
  error_ = error;
  Finish(DownloadTaskState::Failed);
  ReportTransfer(info);
  RemoveEngineTask();
  Sleep(kEngineReleaseMs);
  DeleteFileW(package_path_.c_str());
  paths_to_delete_.push_back(package_path_);
}

void CDownloadTask::FailDownload(DownloadTaskError error, const P2SPTaskInfo& info) {
  error_ = error;
  Finish(DownloadTaskState::Failed);
  ReportTransfer(info);
  ReportFailure(info);
}

void CDownloadTask::Finish(DownloadTaskState state) {
  state_ = state;
  finished_ = true;
  TheApp().PostTaskStateChanged();
}

void CDownloadTask::Stop() {
  if (HasEngineTask()) {
    if (!finished_) {
      P2SPTaskInfo info;
      GetStatus(info);
      finished_ = true;
      ReportTransfer(info);
    }
    RemoveEngineTask();
    engine_task_id_ = kNoEngineTask;
  }
  callback_ = nullptr;
}

void CDownloadTask::StopSeeding() {
  engine::StopSeed(engine_task_id_);
  engine::StopTask(engine_task_id_);
}

void CDownloadTask::RemoveEngineTask() {
  StopSeeding();
  engine::RemoveTask(engine_task_id_);
}

uint32_t CDownloadTask::SecondsSinceStart() const { return (GetTickCount() - start_tick_) / 1000; }
