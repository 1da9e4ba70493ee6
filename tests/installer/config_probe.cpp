// Shows a test what the installer makes of a configuration, without the wizard.
//   config_probe lists INI...     the product lists of each file, one line a file
//   config_probe impatient ...    a start-up whose progress dialog gives up at once; prints the lists in use when the
//                                 configuration worker has ended
//   config_probe seed /S          installs, prints whether it seeds after 59 and 60 seconds and when asked once more,
//                                 and then the width of a picture that it fetches by its address
//   config_probe delete FOLDER    DeleteDirectoryTree
#include <cstdio>

#include "common/encoding.h"
#include "common/format.h"
#include "installer/app/installer_app.h"
#include "installer/system/cabinet.h"

namespace {

// A product reads "list:section:installed version:ticked"; the line ends with whether the extra offer stands.
void PrintLists(const CInstallConfig& config) {
  std::wstring line;
  for (const ProductList list : {ProductList::Fixed, ProductList::Optional, ProductList::Extra}) {
    for (const ProductInfo& product : config.GetProductList(list)) {
      const std::wstring& name = product.HasPackage() ? product.section : product.name.text;
      line += Format(L"%d:%s:%s:%d ", list, name, product.installed_version, product.checked);
    }
  }
  std::puts(ToUtf8(line + Format(L"extra=%d", config.IsExtraListChosen())).c_str());
}

void ReportLists() {
  PrintLists(*TheApp().GetConfig());
  TheApp().ReportStatus(InstcompStatus::ProductPageShown);
}

void InstallAndSeed() {
  CInstallManager& manager = *TheApp().GetInstallManager();
  if (!manager.BuildTaskList() || !manager.StartFirstTask()) return;
  for (P2SPTaskInfo info; !manager.AreAllTasksFinished(); Sleep(100)) manager.GetCurrentTaskStatus(info);
  for (const int seconds : {59, 60, 0}) std::printf("seeding=%d ", manager.CheckSeeding(seconds));

  int width = 0;
  int height = 0;
  GetPictureSize(CCommonImage{}.AddImageFromUrl(0, L"http://config.orvane.test/logo.bmp", 0).Get(), width, height);
  std::printf("width=%d\n", width);
}

// Runs an action in the wizard's place.
class ImpatientUi final : public IInstallerUi {
 public:
  explicit ImpatientUi(void (*action)()) : action_(action) {}

  void ShowConfigProgress(HANDLE worker, int, const std::wstring&) override { worker_ = worker; }
  HWND CreateMainWindow() override {
    if (worker_) WaitForSingleObject(worker_, INFINITE);
    action_();
    return nullptr;
  }
  int RunMessageLoop() override { return 0; }

 private:
  void (*action_)();
  HANDLE worker_ = nullptr;
};

}  // namespace

int wmain(int count, wchar_t** arguments) {
  const std::wstring_view command = count > 2 ? arguments[1] : L"";
  if (command == L"impatient" || command == L"seed") {
    ImpatientUi ui{command == L"seed" ? InstallAndSeed : ReportLists};
    return RunApplication(ui);
  }
  if (command == L"delete") {
    DeleteDirectoryTree(arguments[2]);
    return 0;
  }
  if (command != L"lists") return 1;
  for (int i = 2; i < count; ++i) {
    CInstallConfig config;
    if (!config.Load(arguments[i])) return 1;
    PrintLists(config);
  }
  return 0;
}
