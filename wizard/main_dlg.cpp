#include "wizard/main_dlg.h"

#include <algorithm>
#include <vector>

#include "installer/system/string_table.h"
#include "wizard/dialogs/cancel_msg_box.h"
#include "wizard/framework/window_helpers.h"
#include "wizard/installer_access.h"
#include "wizard/wizard_ids.h"

namespace {

constexpr DWORD kWindowStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN | DS_MODALFRAME;
constexpr int kOffScreen = -10000;
constexpr UINT kTaskStartDelayMs = 200;

}  // namespace

CMainDlg::CMainDlg() : CWindowImpl(kClassName) {}

CMainDlg::~CMainDlg() {
  // Somebody else may have ended the message loop. The pages and the tray icon still need their WM_DESTROY.
  if (Exists()) DestroyWindow(Handle());
}

HWND CMainDlg::Create(HWND parent) {
  const SIZE size = Config().GetWindowSize();
  const HWND window = CWindowImpl::Create(parent, {0, 0, size.cx, size.cy}, L"", kWindowStyle);
  // Not in WM_CREATE: a window that quits there would count as one that could not be made.
  if (window) ShowPage(kPageSelectProduct);
  return window;
}

void CMainDlg::Quit(int exit_code) {
  if (Exists()) DestroyWindow(Handle());
  PostQuitMessage(exit_code);
}

MessageResult CMainDlg::ProcessWindowMessage(const WindowMessage& message) {
  switch (message.id) {
    case WM_CREATE:
      OnCreate();
      return kHandled;
    case WM_DESTROY:
      OnDestroy();
      return kHandled;
    case WM_QUERYENDSESSION:
      OnEndSession();
      return TRUE;
    case WM_CLOSE:
      OnCancel();
      return kHandled;
    case WM_COMMAND:
      return OnCommand(message.Command());
    case WM_SYSCOMMAND:
      return OnSysCommand(message);
    case WM_TIMER:
      OnTimer(message.wparam);
      return kHandled;
    case WM_SIZE:
      OnSize(message.wparam);
      return kHandled;
    case WM_SHOWWINDOW:
      OnShowWindow(message.wparam);
      return kNotHandled;
    case UM_TRAYNOTIFY:
      OnTrayNotify(message.lparam);
      return TRUE;
    case UM_TASKSTATECHANGED:
      SetTimer(Handle(), TIMER_NEXT_TASK, kTaskStartDelayMs, nullptr);
      return kHandled;
    case UM_SKIPPAGE:
      return OnSkipPage(message.wparam);
    case UM_HIDEFORPAGE:
      OnHideForPage();
      return kHandled;
    default:
      return ProcessResizeMessage(message);
  }
}

MessageResult CMainDlg::OnCommand(int command) {
  static constexpr struct {
    int command;
    void (CMainDlg::*handler)();
  } kHandlers[] = {
      {IDCANCEL, &CMainDlg::OnCancel},
      {ID_BACK, &CMainDlg::OnBack},
      {ID_QUICK_INSTALL, &CMainDlg::OnQuickInstall},
      {ID_INSTALL, &CMainDlg::OnStartInstall},
      {ID_MINIMIZE, &CMainDlg::OnMinimize},
      {ID_NEXT, &CMainDlg::OnNext},
      {ID_INSTALL_DONE, &CMainDlg::OnInstallDone},
      {ID_FINISH, &CMainDlg::OnFinish},
  };
  for (const auto& entry : kHandlers) {
    if (entry.command != command) continue;
    (this->*entry.handler)();
    return kHandled;
  }
  return command == IDOK || command == ID_ABOUT ? kHandled : kNotHandled;
}

bool CMainDlg::PreTranslateMessage(MSG& message) {
  if (message.message == WM_KEYDOWN && message.wParam == VK_RETURN && PressDefaultButton()) return true;
  return IsDialogMessageW(Handle(), &message);
}

void CMainDlg::OnCreate() {
  const SIZE size = Config().GetWindowSize();
  SetWindowPos(Handle(), nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  CenterWindow(Handle());
  SetWindowIcons(Handle(), IDI_MAIN);
  CMessageLoop::Current()->AddMessageFilter(this);
  CMessageLoop::Current()->AddIdleHandler(this);

  // The first page that really shows brings the window back.
  MoveWindowTo(Handle(), kOffScreen, kOffScreen);
  ShowWindow(Handle(), SW_HIDE);
  CreatePages();
  InitDialogResize(Handle());
  SetWindowTextW(Handle(), Config().GetTitle().text.c_str());
}

void CMainDlg::OnDestroy() {
  destroyed_ = true;
  UpdateTrayIcon(false);
  CMessageLoop::Current()->RemoveMessageFilter(this);
  CMessageLoop::Current()->RemoveIdleHandler(this);
}

void CMainDlg::OnEndSession() {
  // The windows go first, and with them every timer, paint and command that needs what the shutdown deletes.
  Quit(kNormalExitCode);
  // A task that is in the middle of a call cannot be deleted; the end of the message loop then shuts down.
  if (!TaskCallScope::IsActive()) TheApp().Shutdown();
}

void CMainDlg::OnTimer(UINT_PTR timer) {
  if (timer == TIMER_FIRST_TASK || timer == TIMER_NEXT_TASK) {
    StartTaskOnTimer(static_cast<TimerId>(timer));
  } else {
    OnSeedingTimer(timer);
  }
}

void CMainDlg::StartTaskOnTimer(TimerId timer) {
  // The timer stays armed and comes again.
  if (TaskCallScope::IsActive()) return;
  KillTimer(Handle(), timer);
  const TaskCallScope call;
  if (timer == TIMER_FIRST_TASK) {
    InstallManager().StartFirstTask();
  } else {
    InstallManager().StartNextTask();
  }
}

void CMainDlg::CreatePages() {
  const Rect client = ClientRectOf(Handle());
  product_page_.Create(Handle(), client, L"SelectProduct", IDC_SELECT_PRODUCT_PAGE);
  path_page_.Create(Handle(), client, L"SelectDetailPath", IDC_DETAIL_PATH_PAGE);
  browser_page_.Create(Handle(), client, L"SelectIEPage", IDC_BROWSER_PAGE);
  install_page_.Create(Handle(), client, L"InstallProductPage", IDC_INSTALL_PAGE);
  complete_page_.Create(Handle(), client, L"InstallComplete", IDC_COMPLETE_PAGE);
  Config().SetPageCount(kWizardPageCount);
}

int CMainDlg::ShowPage(int index) {
  current_page_ = index;
  if (index < 0 || index >= kNavigablePageCount) return -1;
  HideAllPages();
  pages_[index]->Show(true);
  return index;
}

void CMainDlg::HideAllPages() {
  for (CWizardPageBase* page : pages_) page->Show(false);
}

bool CMainDlg::PressDefaultButton() {
  const auto visible = std::ranges::find_if(pages_, &CWizardPageBase::IsVisible);
  if (visible == pages_.end()) return false;
  (*visible)->PressDefault();
  return true;
}

LRESULT CMainDlg::OnSkipPage(WPARAM index) {
  if (index >= pages_.size()) return -1;
  if (pages_[index]->Exists()) pages_[index]->PressDefault();
  return 0;
}

void CMainDlg::OnHideForPage() { MoveWindowTo(Handle(), kOffScreen, 0); }

void CMainDlg::OnNext() {
  if (current_page_ < kNavigablePageCount - 1) ShowPage(current_page_ + 1);
}

void CMainDlg::OnBack() {
  // Also from the extra offer, whichever way led there.
  if (current_page_ == kPageDetailPath || current_page_ == kPageBrowserOption) ShowPage(kPageSelectProduct);
}

void CMainDlg::OnQuickInstall() {
  if (!Config().IsExtraListChosen()) {
    OnStartInstall();
  } else if (current_page_ < kPageBrowserOption) {
    ShowPage(kPageBrowserOption);
  }
}

void CMainDlg::OnStartInstall() {
  // A silent run asks for the install although skipped pages may have started it already.
  if (current_page_ >= kPageInstall) return;
  if (!InstallManager().BuildTaskList()) {
    if (!TheApp().IsSilent()) BringOtherInstallersForward();
    Quit(kNormalExitCode);
    return;
  }
  HideAllPages();
  ShowPage(kPageInstall);
  install_page_.StartProgress();
  install_page_.Show(true);
  UpdateWindow(install_page_.Handle());
  SetTimer(Handle(), TIMER_FIRST_TASK, kTaskStartDelayMs, nullptr);
}

void CMainDlg::BringOtherInstallersForward() {
  // Listed first, because raising a window changes the order in which they are found.
  std::vector<HWND> others;
  for (HWND window = nullptr; (window = FindWindowExW(nullptr, window, kClassName, nullptr));) {
    if (window != Handle()) others.push_back(window);
  }
  for (const HWND window : others) {
    ShowWindow(window, SW_RESTORE);
    // One whose pages were all skipped or minimised has never been on the screen.
    CenterWindowIfParked(window);
    SetForegroundWindow(window);
  }
}

void CMainDlg::OnInstallDone() {
  if (TheApp().IsSilent()) {
    Quit(kNormalExitCode);
    return;
  }
  HideAllPages();
  ShowPage(kPageComplete);
  complete_page_.BuildResultList();
  complete_page_.Show(true);
  if (IsIconic(Handle()) || !IsVisible()) UpdateTrayIcon(true, ResourceString(IDS_TRAY_COMPLETE), true);
}

void CMainDlg::OnCancel() {
  ReportCancel();
  if (!install_page_.IsVisible() || ConfirmCancel()) Quit(kNormalExitCode);
}

void CMainDlg::ReportCancel() {
  if (current_page_ == kPageSelectProduct && product_page_.ListsProducts()) {
    TheApp().ReportStatus(InstcompStatus::ProductPageCancelled);
  } else if (current_page_ == kPageDetailPath) {
    TheApp().ReportStatus(InstcompStatus::PathPageCancelled);
  } else if (current_page_ == kPageBrowserOption) {
    TheApp().ReportStatus(InstcompStatus::BrowserPageCancelled);
  } else if (current_page_ == kPageInstall) {
    install_page_.ReportStatistics(InstcompStatus::InstallCancelPressed);
  }
}

bool CMainDlg::ConfirmCancel() {
  const bool confirmed = CCancelMsgBox{Config().GetTitle().text}.DoModal(GetActiveWindow()) == IDCANCEL;
  install_page_.ReportStatistics(confirmed ? InstcompStatus::InstallCancelConfirmed
                                           : InstcompStatus::InstallCancelWithdrawn);
  return confirmed;
}
