// The page of the running install. It does more than show it: its timers poll the current download, which moves that
// download on, and count down the time that each installer is allowed.
#pragma once

#include <cstdint>
#include <string>

#include "installer/install/install_manager.h"
#include "installer/report/instcomp_status.h"
#include "wizard/pages/wizard_page_base.h"

class CInstallProductPage final : public CWizardPageBase, public IDownloadNotify {
 public:
  CInstallProductPage();
  ~CInstallProductPage() override;

  void StartProgress();
  // Reports the status with the current download's figures; nothing when there are none.
  void ReportStatistics(InstcompStatus status);

  void OnDownloadStart(ProductList list, int index) override;
  void OnInstallStart(ProductList list, int index) override;

 private:
  MessageResult ProcessWindowMessage(const WindowMessage& message) override;
  void OnCreate() override;
  MessageResult OnCommand(int command) override;
  void OnBecomingVisible() override;
  void OnShown() override;
  void PaintBody(HDC dc, const Rect& body) override;

  void OnDestroy();
  void OnTimer(UINT_PTR timer);
  void OnProgressTimer();
  void OnTipTimer();
  void OnInstallWatchTimer();
  void KillTimers();
  // Returns how many tasks have nothing left to do but wait for their installer.
  static int CountDownInstallers();
  bool PollCurrentTask(P2SPTaskInfo& info);

  // Makes the product the current one, unless it is none that can be shown.
  bool SetProductTexts(ProductList list, int index, int percent = 0);
  // Null while there is none that can be shown.
  const ProductInfo* ShownProduct() const;
  std::wstring NextTip();
  void SetText(int text_id, const std::wstring& text);
  void ShowPercent(int percent);
  void SetFinalProgress(int percent);
  void MoveBar(int percent);

  ProductList current_list_ = ProductList::Optional;
  int current_index_ = -1;
  int tip_index_ = -1;
  HWND progress_bar_ = nullptr;
  uint32_t start_tick_ = 0;
  int final_phase_seconds_ = 0;
};
