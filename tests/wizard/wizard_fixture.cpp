#include "tests/wizard/wizard_fixture.h"

#include "wizard/installer_access.h"

CommandRecorder::CommandRecorder() : CWindowImpl(L"CommandRecorder") {
  Create(nullptr, Rect::At(50, 50, 484, 346), L"", WS_POPUP | WS_VISIBLE);
}

MessageResult CommandRecorder::ProcessWindowMessage(const WindowMessage& message) {
  if (message.id != WM_COMMAND) return kNotHandled;
  commands.push_back(message.Command());
  return kHandled;
}

WizardFixture::WizardFixture() {
  if (!TheApp().GetConfig()) TheApp().PreInit();
  Config() = CInstallConfig{};
}

void WizardFixture::LoadConfig(const std::string& setup_ini, bool silent) {
  const std::wstring path = TestPath(L"setup.ini");
  WriteTestFile(path, AsBytes(setup_ini));
  Config() = CInstallConfig{{.silent = silent}};
  ASSERT_TRUE(Config().Load(path));
}
