// The installer's one top-level window and the driver of the whole install: it moves between the pages, steps from one
// download to the next, and afterwards stays in the notification area while the engine seeds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "installer/config/install_config.h"
#include "wizard/framework/dialog_resize.h"
#include "wizard/framework/message_loop.h"
#include "wizard/framework/window.h"
#include "wizard/pages/install_complete_page.h"
#include "wizard/pages/install_product_page.h"
#include "wizard/pages/select_detail_path_page.h"
#include "wizard/pages/select_ie_page.h"
#include "wizard/pages/select_product_page.h"

class CMainDlg final : public CWindowImpl, private CDialogResize, private CMessageFilter, private CIdleHandler {
 public:
  CMainDlg();
  ~CMainDlg() override;

  // Makes the window, hidden, with its first page. Needs the thread's message loop. Skipped pages may run the wizard to
  // its end at once; the handle is then of a window that is gone, and the loop finds WM_QUIT waiting.
  HWND Create(HWND parent);
  void Quit(int exit_code);

 private:
  static constexpr wchar_t kClassName[] = L"DirEderallMain";
  static constexpr int kNormalExitCode = 2;
  // Back and Next move among the pages before the install.
  static constexpr int kNavigablePageCount = kPageInstall;

  enum TimerId : UINT_PTR {
    TIMER_SEED_END = 10000,
    TIMER_NEXT_TASK = 10001,
    TIMER_FIRST_TASK = 10002,
    TIMER_QUIT_CHECK = 10003,
    TIMER_SEED_CHECK = 10004,
  };

  MessageResult ProcessWindowMessage(const WindowMessage& message) override;
  bool PreTranslateMessage(MSG& message) override;
  bool OnIdle() override { return false; }

  void OnCreate();
  void OnDestroy();
  void OnEndSession();
  MessageResult OnCommand(int command);
  void OnTimer(UINT_PTR timer);

  void CreatePages();
  // Records the index, and shows the page when it is a navigable one; -1 when it is not.
  int ShowPage(int index);
  void HideAllPages();
  bool PressDefaultButton();
  LRESULT OnSkipPage(WPARAM index);
  void OnHideForPage();

  void OnNext();
  void OnBack();
  void OnQuickInstall();
  void OnStartInstall();
  void OnInstallDone();
  void OnCancel();
  void ReportCancel();
  bool ConfirmCancel();
  void BringOtherInstallersForward();
  void StartTaskOnTimer(TimerId timer);

  // The notification area and the seeding: main_dlg_tray.cpp.
  MessageResult OnSysCommand(const WindowMessage& message);
  void OnMinimize();
  void OnSize(WPARAM kind);
  void OnShowWindow(bool shown);
  void OnTrayNotify(UINT mouse_message);
  void OnFinish();
  void StartSeedingTimers();
  void OnSeedingTimer(UINT_PTR timer);
  int SecondsSeeded() const;
  void ShowSeedingNotice();
  void ShowProgressBalloon();
  // Showing needs a text, which may be empty.
  void UpdateTrayIcon(bool show, std::optional<std::wstring> text = std::nullopt, bool balloon = false);

  CSelectProductPage product_page_;
  CSelectDetailPathPage path_page_;
  CSelectIEPage browser_page_;
  CInstallProductPage install_page_;
  CInstallCompletePage complete_page_;
  const std::array<CWizardPageBase*, kWizardPageCount> pages_{&product_page_, &path_page_, &browser_page_,
                                                              &install_page_, &complete_page_};
  int current_page_ = kPageSelectProduct;

  bool seeding_ = false;
  bool seeding_notice_open_ = false;
  bool destroyed_ = false;
  uint32_t seeding_start_tick_ = 0;
};
