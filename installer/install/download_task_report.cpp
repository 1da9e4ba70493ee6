// What a task tells the statistics servers about its download.
#include "common/format.h"
#include "common/text.h"
#include "deployment.h"
#include "engine/core/engine_api.h"
#include "installer/app/installer_app.h"
#include "installer/download/http_download.h"
#include "installer/install/download_task.h"
#include "installer/report/logger.h"

namespace {

constexpr wchar_t kReportUrl[] = L"http://" DEPLOYMENT_DOWNLOAD_STATS_HOST "/dimana.htm";
constexpr wchar_t kEngineVersion[] = L"1.3.0.1016";
constexpr wchar_t kLibraryVersion[] = L"1.1.18.1021";
constexpr int kMd5MismatchCode = -15;
constexpr int kBadSignatureCode = -517;
constexpr int kStoppedWhileRunning = 4;

// The part of the download report that each source answers in its own way.
struct SourceReport {
  std::wstring letter;  // "tp", and the beginning of the keys of the figures
  std::wstring version;
  std::wstring message;
  int error_code;
  int status;
  uint32_t speed;
  uint32_t average_speed;
};

SourceReport EngineReport(int task_id, const P2SPTaskInfo& info, uint32_t seconds) {
  wchar_t message[1024]{};
  const int error_code = engine::GetFinishMessage(task_id, message, std::size(message));
  const bool running = info.byFinishStatus == FinishStatus::Running;
  return {
      .letter = L"t",
      .version = kEngineVersion,
      .message = std::wstring{FieldText(message)},
      .error_code = error_code,
      .status = running ? kStoppedWhileRunning : static_cast<int>(info.byFinishStatus),
      .speed = info.nPeerDownSpeed + info.nHttpDownSpeed,
      .average_speed = seconds == 0 ? 0 : static_cast<uint32_t>(info.nSessionRecvSize / seconds),
  };
}

SourceReport LibraryReport(const CHttpDownload& library, const P2SPTaskInfo& info) {
  return {
      .letter = L"h",
      .version = kLibraryVersion,
      .message = library.LastErrorText(),
      .error_code = library.LastErrorCode(),
      .status = static_cast<int>(info.byFinishStatus),
      .speed = static_cast<uint32_t>(library.CurrentSpeed()),
      .average_speed = static_cast<uint32_t>(library.AverageSpeed()),
  };
}

InstcompStatus FailureStatus(DownloadSource source, DownloadTaskError error) {
  using enum InstcompStatus;
  const bool engine = source == DownloadSource::Engine;
  switch (error) {
    case DownloadTaskError::Status3:
      return engine ? EngineStatus3 : LibraryStatus3;
    case DownloadTaskError::Status4:
      return engine ? EngineStatus4 : LibraryStatus4;
    case DownloadTaskError::Status5:
      return engine ? EngineStatus5 : LibraryStatus5;
    case DownloadTaskError::Status6:
      return engine ? EngineStatus6 : LibraryStatus6;
    default:
      return DownloadFailed;
  }
}

}  // namespace

void CDownloadTask::ReportFailure(const P2SPTaskInfo& info) {
  if (!IsFailed()) return;
  TheApp().ReportStatus(FailureStatus(source_, error_), section_,
                        Format(L"&usetime=%d&downrate=%d&downlen=%I64u", SecondsSinceStart(),
                               info.nPeerDownSpeed + info.nHttpDownSpeed, info.nSessionRecvSize));
}

void CDownloadTask::ReportTransfer(const P2SPTaskInfo& info) {
  const SourceReport source = source_ == DownloadSource::Engine
                                  ? EngineReport(engine_task_id_, info, SecondsSinceStart())
                                  : LibraryReport(*library_, info);
  report_ = CLogBuilder::Create(kReportUrl);
  report_->SetValue(L"mod", L"Installer");
  report_->SetValue(L"va", TheApp().GetConfig()->GetVersion());
  report_->SetValue(L"vp", L"");
  report_->SetValue(L"vh", source.version);
  report_->SetValue(L"tp", source.letter);
  report_->SetValue(L"ul", L"0");
  report_->SetValue(L"lr", L"1");
  report_->SetValue(source.letter + L"es", source.message);

  const auto set_figure = [&](const wchar_t* key, auto figure) {
    report_->SetValue(source.letter + key, Format(L"%d", figure));
  };
  set_figure(L"err", ReportedErrorCode(source.error_code));
  set_figure(L"st", source.status);
  set_figure(L"tdl", info.nRecvSize);
  set_figure(L"fl", info.nFileSize);
  set_figure(L"dl", info.nSessionRecvSize);
  set_figure(L"ds", source.speed);
  set_figure(L"ads", source.average_speed);
  CLogger::Instance().Post(*report_.Get(), nullptr);
}

int CDownloadTask::ReportedErrorCode(int source_code) const {
  if (error_ == DownloadTaskError::Md5Mismatch) return kMd5MismatchCode;
  if (error_ == DownloadTaskError::BadSignature) return kBadSignatureCode;
  return source_code;
}
