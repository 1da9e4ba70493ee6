#include "wizard/pages/install_product_page.h"

#include <algorithm>

#include "common/format.h"
#include "installer/system/string_table.h"
#include "wizard/installer_access.h"
#include "wizard/pages/progress_math.h"
#include "wizard/render/render.h"
#include "wizard/render/text_render.h"
#include "wizard/wizard_ids.h"

#include <commctrl.h>

namespace {

enum TextId { kTipText = 100, kPercentText = 104 };

enum TimerId : UINT_PTR { TIMER_PAGE_PROGRESS = 10001, TIMER_PAGE_TIPS = 10002, TIMER_PAGE_INSTALL_WATCH = 10003 };

constexpr struct {
  TimerId id;
  UINT period_ms;
} kTimers[] = {{TIMER_PAGE_PROGRESS, 100}, {TIMER_PAGE_TIPS, 5000}, {TIMER_PAGE_INSTALL_WATCH, 1000}};

// From the body's top left corner.
constexpr Rect kPictureArea = Rect::At(0, 10, 200, 100);
constexpr POINT kTipCorner{220, 20};
constexpr int kTipBottom = 100;
constexpr int kBarHeight = 25;

}  // namespace

CInstallProductPage::CInstallProductPage() : CWizardPageBase(kPageInstall) {
  SetButton(kFirstSlot, ID_MINIMIZE, IDS_MINIMIZE);
  OfferCancelButton(kDefaultSlot);
  SetTitleId(IDS_TITLE_INSTALLING);
}

CInstallProductPage::~CInstallProductPage() {
  if (Exists()) OnDestroy();
}

MessageResult CInstallProductPage::ProcessWindowMessage(const WindowMessage& message) {
  switch (message.id) {
    case WM_TIMER:
      OnTimer(message.wparam);
      return kHandled;
    case WM_DESTROY:
      OnDestroy();
      return kHandled;
    default:
      return CWizardPageBase::ProcessWindowMessage(message);
  }
}

void CInstallProductPage::OnCreate() {
  CreateButtons();
  const Rect body = GetBodyRect();
  const Rect tip{body.left + kTipCorner.x, body.top + kTipCorner.y, body.right, body.top + kTipBottom};
  const Rect bar{body.left, body.bottom - kBarHeight, body.right, body.bottom};
  Objects().AddText(kTipText, {}, tip, DT_WORDBREAK, TRANSPARENT, false);
  Objects().AddText(kPercentText, {}, bar.Moved(0, -kBarHeight), DT_SINGLELINE | DT_VCENTER, TRANSPARENT, false);
  progress_bar_ = CreateChildControl(Handle(), PROGRESS_CLASSW, L"", bar, IDC_INSTALL_PROGRESS);
  SendMessageW(progress_bar_, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
  MoveBar(0);
  InstallManager().SetNotify(this);
}

void CInstallProductPage::OnDestroy() {
  KillTimers();
  progress_bar_ = nullptr;
  InstallManager().SetNotify(nullptr);
}

MessageResult CInstallProductPage::OnCommand(int command) {
  if (command != ID_MINIMIZE) return kNotHandled;
  TheApp().ReportStatus(InstcompStatus::InstallPageMinimized);
  ForwardCommand(ID_MINIMIZE);
  return kHandled;
}

void CInstallProductPage::OnBecomingVisible() {
  if (const CDownloadTask* first = InstallManager().GetTask(0)) SetProductTexts(first->GetList(), first->GetIndex());
}

void CInstallProductPage::OnShown() { TheApp().ReportStatus(InstcompStatus::InstallPageShown); }

void CInstallProductPage::PaintBody(HDC dc, const Rect& body) {
  CWizardPageBase::PaintBody(dc, body);
  if (const ProductInfo* product = ShownProduct()) {
    CRender::DrawImageCentered(dc, product->big_logo, kPictureArea.Moved(body.left, body.top));
  }
}

void CInstallProductPage::StartProgress() {
  KillTimers();
  for (const auto& timer : kTimers) SetTimer(Handle(), timer.id, timer.period_ms, nullptr);
  start_tick_ = GetTickCount();
}

void CInstallProductPage::KillTimers() {
  for (const auto& timer : kTimers) KillTimer(Handle(), timer.id);
}

void CInstallProductPage::OnDownloadStart(ProductList list, int index) { SetProductTexts(list, index); }

void CInstallProductPage::OnInstallStart(ProductList list, int index) {
  const int percent = InstallStartPercent(InstallManager().GetCurrentIndex(), InstallManager().GetTaskCount());
  MoveBar(percent);
  current_list_ = list;
  current_index_ = index;
  SetProductTexts(list, index, percent);
}

void CInstallProductPage::OnTimer(UINT_PTR timer) {
  if (TaskCallScope::IsActive()) return;
  if (timer == TIMER_PAGE_PROGRESS) OnProgressTimer();
  if (timer == TIMER_PAGE_TIPS) OnTipTimer();
  if (timer == TIMER_PAGE_INSTALL_WATCH) OnInstallWatchTimer();
}

bool CInstallProductPage::PollCurrentTask(P2SPTaskInfo& info) {
  if (!Exists() || TaskCallScope::IsActive()) return false;
  const TaskCallScope call;
  return InstallManager().GetCurrentTaskStatus(info);
}

void CInstallProductPage::OnProgressTimer() {
  P2SPTaskInfo info;
  if (!PollCurrentTask(info)) return;
  const int percent = DownloadPhasePercent(FilePercent(info.nRecvSize, info.nFileSize),
                                           InstallManager().GetCurrentIndex(), InstallManager().GetTaskCount());
  ShowPercent(percent);
  MoveBar(percent);
}

void CInstallProductPage::OnTipTimer() { SetText(kTipText, NextTip()); }

void CInstallProductPage::OnInstallWatchTimer() {
  if (InstallManager().AreAllTasksFinished()) {
    KillTimers();
    Config().UnlockProducts();
    ForwardCommand(ID_INSTALL_DONE);
    MoveBar(100);
  } else if (CountDownInstallers() == InstallManager().GetTaskCount()) {
    KillTimer(Handle(), TIMER_PAGE_PROGRESS);
    SetFinalProgress(FinalPhasePercent(SendMessageW(progress_bar_, PBM_GETPOS, 0, 0), ++final_phase_seconds_));
  }
}

int CInstallProductPage::CountDownInstallers() {
  int waiting = 0;
  for (int i = 0; i < InstallManager().GetTaskCount(); ++i) {
    CDownloadTask& task = *InstallManager().GetTask(i);
    if (!task.IsAwaitingSetup()) continue;
    ++waiting;
    if (task.GetSetupCountdown() <= 0) {
      task.CheckSetupTimeout();
    } else {
      task.SetSetupCountdown(task.GetSetupCountdown() - 1);
    }
  }
  return waiting;
}

void CInstallProductPage::ReportStatistics(InstcompStatus status) {
  P2SPTaskInfo info;
  if (!PollCurrentTask(info)) return;
  const bool finished = info.byFinishStatus == FinishStatus::Finished;
  const uint32_t seconds = (GetTickCount() - start_tick_) / 1000;
  const std::wstring figures = Format(L"&usetime=%d&install=%d&rate=%d&downlen=%I64d", seconds, finished,
                                      finished ? 0 : DownloadSpeedKb(info), info.nRecvSize);
  const CDownloadTask* task = InstallManager().GetCurrentTask();
  TheApp().ReportStatus(status, task ? task->GetSectionName() : L"", figures);
}

bool CInstallProductPage::SetProductTexts(ProductList list, int index, int percent) {
  if (!Objects().FindById(kTipText) || !Config().GetProduct(list, index).IsInstallable()) return false;
  current_list_ = list;
  current_index_ = index;
  SetText(kTipText, NextTip());
  ShowPercent(percent);
  return true;
}

const ProductInfo* CInstallProductPage::ShownProduct() const {
  const ProductInfo& product = Config().GetProduct(current_list_, current_index_);
  return product.IsInstallable() ? &product : nullptr;
}

std::wstring CInstallProductPage::NextTip() {
  const ProductInfo* product = ShownProduct();
  if (!product || product->descriptions.empty()) return {};
  const int count = product->descriptions.size();
  const int shown = std::clamp(tip_index_, 0, count - 1);
  tip_index_ = (shown + 1) % count;
  return product->descriptions[shown];
}

void CInstallProductPage::SetText(int text_id, const std::wstring& text) {
  if (!Exists()) return;
  static_cast<CTextRender*>(Objects().FindById(text_id))->SetText({text});
  InvalidateRect(Handle(), nullptr, FALSE);
}

void CInstallProductPage::ShowPercent(int percent) {
  SetText(kPercentText, Format(ResourceString(IDS_OVERALL_PROGRESS), percent));
}

void CInstallProductPage::SetFinalProgress(int percent) {
  if (!progress_bar_) return;
  ShowPercent(percent);
  MoveBar(percent);
}

void CInstallProductPage::MoveBar(int percent) {
  if (progress_bar_) SendMessageW(progress_bar_, PBM_SETPOS, percent, 0);
}
