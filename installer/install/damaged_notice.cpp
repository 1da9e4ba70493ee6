#include "installer/install/damaged_notice.h"

#include "common/files.h"
#include "common/format.h"
#include "common/text.h"
#include "deployment.h"
#include "installer/system/executable_file.h"
#include "installer/system/installed_folder.h"

#include <shellapi.h>

namespace {

constexpr wchar_t kReleaseSetupUrl[] = L"http://" DEPLOYMENT_DOWNLOAD_HOST "/setup.exe";
constexpr wchar_t kBetaSetupUrl[] = L"http://" DEPLOYMENT_DOWNLOAD_HOST "/setupbeta.exe";
constexpr size_t kMaxUrlLength = 199;
constexpr size_t kMaxNoticeLength = 2047;

std::wstring& LatestSetupUrl() {
  static std::wstring url = kReleaseSetupUrl;
  return url;
}

}  // namespace

std::wstring GetSuiteDisplayName() { return L"Orvane"; }

bool SetLatestSetupUrl(std::wstring_view address) {
  if (address.size() > kMaxUrlLength) return false;
  LatestSetupUrl() = address;
  return true;
}

bool IsReleaseSetupUrl() { return EqualsNoCase(LatestSetupUrl(), kReleaseSetupUrl); }

bool IsBetaSuiteInstalled() {
  const auto folder = ReadAppPath(L"Orvane.exe");
  if (!folder) return true;
  const std::wstring path = JoinPath(*folder, L"Nuvver.dll");
  if (!FileExists(path) || !VerifyFileSignature(path)) return true;
  const UniqueModule library{LoadLibraryW(path.c_str())};
  const auto is_beta_version = FindExport<int()>(library.Get(), "IsBetaVersion");
  return !is_beta_version || is_beta_version() != 0;
}

int ShowDamagedPackageNotice(const std::wstring& path, const std::wstring& suite_name, bool then_exit) {
  const std::wstring text = Format(
      L"发现%s的文件已被破坏，不是原版文件。\n请重新安装%s并进行木马扫描。\n\n被破坏的文件：%s\n\n是否立即下载最新版？",
      suite_name, suite_name, path);
  const int answer = MessageBoxW(GetActiveWindow(), text.substr(0, kMaxNoticeLength).c_str(), suite_name.c_str(),
                                 MB_ICONERROR | MB_YESNO);
  if (answer == IDYES) {
    const wchar_t* address = IsReleaseSetupUrl() && IsBetaSuiteInstalled() ? kBetaSetupUrl : LatestSetupUrl().c_str();
    ShellExecuteW(nullptr, L"open", address, nullptr, nullptr, SW_SHOW);
  }
  // Not ExitProcess: the runtime would then destroy the tasks, which wait for threads that are gone by then.
  if (then_exit) TerminateProcess(GetCurrentProcess(), 0);
  return answer;
}
