// The fixed order of a whole run.
#include "common/com.h"
#include "common/files.h"
#include "common/format.h"
#include "common/scope_exit.h"
#include "deployment.h"
#include "installer/app/installer_app.h"
#include "installer/install/damaged_notice.h"
#include "installer/system/firewall.h"
#include "installer/system/string_table.h"
#include "installer/system/system_checks.h"

#include <commctrl.h>

namespace {

constexpr int kNeededTempMegabytes = 100;
constexpr int kExitTempDriveFull = 0;
constexpr int kExitStartUpFailed = -1;

bool CheckTempDrive(CInstallerApp& app) {
  const std::wstring folder = TempFolder();
  if (HasMoreFreeSpaceThan(folder, uint64_t{kNeededTempMegabytes} << 20)) return true;
  app.ReportStatusNow(InstcompStatus::TempDriveFull);
  if (!app.IsSilent()) {
    const std::wstring text =
        Format(ResourceString(IDS_TEMP_DRIVE_FULL), GetDriveText(folder).substr(0, 1), kNeededTempMegabytes);
    MessageBoxW(nullptr, text.c_str(), ResourceString(IDS_INSTALLER_CAPTION).c_str(), MB_ICONINFORMATION);
  }
  return false;
}

}  // namespace

int RunApplication(IInstallerUi& ui) {
  CInstallerApp& app = TheApp();
  SetLatestSetupUrl(deployment::kHomePageUrlW);

  WSADATA sockets;
  bool sockets_started = WSAStartup(MAKEWORD(2, 2), &sockets) == 0;
  const auto end_sockets = [&] {
    if (sockets_started) WSACleanup();
    sockets_started = false;
  };
  const ScopeExit end_sockets_on_early_return{end_sockets};
  const ComScope com;
  const INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_BAR_CLASSES | ICC_COOL_CLASSES};
  InitCommonControlsEx(&controls);

  app.PreInit();
  if (!CheckTempDrive(app)) return kExitTempDriveFull;

  const int exit_code = app.Init(ui) ? app.Run(ui) : kExitStartUpFailed;
  app.Shutdown();
  end_sockets();
  // The firewall objects need COM, which ends with this function.
  RemoveSelfFirewallException();
  return exit_code;
}
