// The program's entry point, where the application gets its wizard.
#include <memory>

#include "installer/app/installer_ui.h"
#include "wizard/dialogs/progress_dialog.h"
#include "wizard/framework/message_loop.h"
#include "wizard/main_dlg.h"

namespace {

class WizardUi final : public IInstallerUi {
 public:
  void ShowConfigProgress(HANDLE worker, int duration_ms, const std::wstring& caption) override {
    CProgressDialog dialog{worker};
    dialog.Title() = caption;
    dialog.SetDuration(duration_ms);
    dialog.DoModal(GetActiveWindow());
  }

  HWND CreateMainWindow() override {
    main_window_ = std::make_unique<CMainDlg>();
    const HWND window = main_window_->Create(nullptr);
    if (!window) main_window_.reset();
    return window;
  }

  int RunMessageLoop() override {
    const int exit_code = loop_.Run();
    main_window_.reset();
    return exit_code;
  }

 private:
  CMessageLoop loop_;
  std::unique_ptr<CMainDlg> main_window_;
};

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
  WizardUi ui;
  return RunApplication(ui);
}
