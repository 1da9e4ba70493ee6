#include "wizard/pages/install_complete_page.h"

#include <algorithm>

#include "common/format.h"
#include "common/text.h"
#include "installer/system/string_table.h"
#include "installer/system/system_checks.h"
#include "wizard/framework/window_helpers.h"
#include "wizard/installer_access.h"
#include "wizard/wizard_ids.h"

namespace {

constexpr int kLineHeight = 20;
constexpr Rect kDetailIndent{20, 0, 0, 0};
constexpr Rect kRebootBox{10, 80, 210, 100};

// Also reports the failures that have a status of their own.
std::wstring ExplainFailure(const CDownloadTask& task) {
  switch (task.GetErrorKind()) {
    case DownloadTaskError::Md5Mismatch:
      TheApp().ReportStatus(InstcompStatus::Md5Mismatch, task.GetSectionName());
      return L"下载文件MD5验证失败!";
    case DownloadTaskError::BadSignature:
      TheApp().ReportStatus(InstcompStatus::BadSignature, task.GetSectionName());
      return L"安装程序不是官方版本! 建议您到官方网站重新下载!";
    default:
      return ResourceString(IDS_NETWORK_FAILED);
  }
}

void EnableShutdownPrivilege() {
  UniqueHandle token;
  OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.Put());
  TOKEN_PRIVILEGES privileges{.PrivilegeCount = 1, .Privileges = {{.Attributes = SE_PRIVILEGE_ENABLED}}};
  LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid);
  AdjustTokenPrivileges(token.Get(), FALSE, &privileges, 0, nullptr, nullptr);
}

}  // namespace

CInstallCompletePage::CInstallCompletePage() : CWizardPageBase(kPageComplete) {
  SetButton(kDefaultSlot, ID_FINISH, IDS_FINISH);
  OfferCancelButton(kLastSlot);
  SetTitleId(IDS_TITLE_COMPLETE);
  ResetPageState();
}

void CInstallCompletePage::OnCreate() { CreateButtons(); }

bool CInstallCompletePage::BuildResultList() {
  const int task_count = InstallManager().GetTaskCount();
  if (!list_.Create(Handle(), GetBodyRect(), L"InstallResultList", IDC_RESULT_LIST) || task_count == 0) return false;

  std::wstring failures;
  std::wstring reboot_name;
  for (int i = 0; i < task_count; ++i) {
    const CDownloadTask& task = *InstallManager().GetTask(i);
    if (!task.IsSucceeded()) {
      failures += task.GetProduct().name.text + ExplainFailure(task) + L"\n\n";
    } else if (task.NeedsReboot()) {
      reboot_name = task.GetProduct().name.text;
    }
  }

  // The check boxes keep their place unless many failures need it.
  const int texts_bottom = AddResultTexts(failures, reboot_name);
  const Rect first_box = kRebootBox.Moved(0, std::max<int>(0, texts_bottom - kRebootBox.top));
  if (!reboot_name.empty()) AddCheckBox(ResourceString(IDS_REBOOT), first_box, IDC_REBOOT_BOX, false);
  const bool all_runnable = AddRunBoxes(first_box) == task_count;
  TheApp().ReportStatus(all_runnable ? InstcompStatus::AllProductsRunnable : InstcompStatus::NotAllProductsRunnable);
  list_.UpdateScrollBars();
  return true;
}

int CInstallCompletePage::AddResultTexts(const std::wstring& failures, const std::wstring& reboot_name) {
  Rect line{0, 0, GetBodyRect().Width(), kLineHeight};
  int bottom = 0;
  const auto add_text = [&](std::wstring_view text, const Rect& rect, UINT flags) {
    bottom = list_.AddTextObject({std::wstring{text}}, rect, flags, TRANSPARENT, true)->GetRect().bottom;
  };

  if (failures.empty()) {
    add_text(ResourceString(IDS_INSTALL_SUCCEEDED), line, 0);
  } else {
    SetTitleId(IDS_TITLE_FAILED);
    add_text(ResourceString(IDS_INSTALL_FAILED), line, 0);
    line = line.Moved(0, kLineHeight);
    add_text(Trim(failures, L"\n"), line.Inset(kDetailIndent), 0);
  }
  if (!reboot_name.empty()) {
    line = line.Moved(0, std::max<int>(kLineHeight, bottom - line.top));
    add_text(reboot_name + ResourceString(IDS_REBOOT_NEEDED), line.Inset(kDetailIndent), DT_SINGLELINE | DT_WORDBREAK);
  }
  return bottom;
}

int CInstallCompletePage::AddRunBoxes(Rect box) {
  int count = 0;
  for (int i = 0; i < InstallManager().GetTaskCount(); ++i) {
    CDownloadTask& task = *InstallManager().GetTask(i);
    if (!task.IsSucceeded()) continue;
    box = box.Moved(0, kLineHeight);
    if (task.CanRunProduct()) {
      const ProductInfo& product = task.GetProduct();
      AddCheckBox(Format(ResourceString(IDS_RUN_PRODUCT), product.name.text), box, kRunBoxes.At(i), product.auto_run);
      ++count;
    } else {
      TheApp().ReportStatus(InstcompStatus::ProductNotRunnable, task.GetSectionName());
    }
  }
  return count;
}

void CInstallCompletePage::AddCheckBox(const std::wstring& text, const Rect& rect, int control_id, bool checked) {
  const HWND box = CreateButton(list_.Handle(), text, rect, control_id, BS_AUTOCHECKBOX);
  SetBoxChecked(box, checked);
  list_.AddWindow(box, true);
}

MessageResult CInstallCompletePage::OnCommand(int command) {
  switch (command) {
    case IDC_REBOOT_BOX:
      OnRebootBox();
      return kHandled;
    case ID_FINISH:
      OnFinish();
      return kHandled;
    default:
      return kNotHandled;
  }
}

void CInstallCompletePage::OnRebootBox() {
  const HWND reboot_box = list_.FindControl(IDC_REBOOT_BOX);
  if (!reboot_box) return;
  const bool reboot = IsBoxChecked(reboot_box);
  for (int i = 0; i < kRunBoxes.count; ++i) {
    const HWND run_box = list_.FindControl(kRunBoxes.At(i));
    if (!run_box) continue;
    if (reboot) SetBoxChecked(run_box, false);
    EnableWindow(run_box, !reboot);
  }
}

void CInstallCompletePage::OnFinish() {
  // A second click can arrive while a product is being started.
  if (TaskCallScope::IsActive()) return;
  if (IsBoxChecked(list_.FindControl(IDC_REBOOT_BOX))) {
    Reboot();
    return;
  }
  for (int i = 0; i < InstallManager().GetTaskCount(); ++i) {
    if (!IsBoxChecked(list_.FindControl(kRunBoxes.At(i)))) continue;
    const TaskCallScope call;
    InstallManager().GetTask(i)->RunInstalledProduct();
  }
  ForwardCommand(ID_FINISH);
}

void CInstallCompletePage::Reboot() {
  if (IsOsMajorVersion5() || IsOsNt()) EnableShutdownPrivilege();
  ExitWindowsEx(EWX_REBOOT | EWX_FORCE, 0);
}
