// Plays a product's package, and the installed product too. tests/lab/deployment.py appends a line to this program that
// gives it a name and a behaviour, and reads the record of its runs.
#include <string>

#include "common/encoding.h"
#include "common/files.h"
#include "common/format.h"
#include "common/registry.h"
#include "common/text.h"

#include <shlobj.h>

namespace {

constexpr wchar_t kRecordFolder[] = L"C:\\sample-runs";

struct Behaviour {
  std::wstring name = L"unnamed";
  bool installs = false;
  bool hangs = false;
  int exit_code = 0;
};

Behaviour ReadBehaviour() {
  constexpr std::string_view kMarker = "\nSAMPLE PACKAGE\t";
  const Bytes image = ReadWholeFile(ModulePath(), SIZE_MAX).value_or(Bytes{});
  // The last one, as the program's own constant comes first.
  const std::string_view line = AsText(image).substr(AsText(image).rfind(kMarker) + kMarker.size());
  const auto fields = Split(line.substr(0, line.find('\n')), '\t');
  if (fields.size() != 4) return {};
  return {FromUtf8(fields[0]), fields[1] == "1", fields[2] == "1", LeadingInt(fields[3])};
}

void RecordRun(const std::wstring& name) {
  CreateDirectoryW(kRecordFolder, nullptr);
  const UniqueFile record{CreateFileW(JoinPath(kRecordFolder, L"runs.txt").c_str(), FILE_APPEND_DATA,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr)};
  const std::string line = ToUtf8(Format(L"%s\t%s\t%s\n", name, ModulePath(), GetCommandLineW()));
  DWORD written = 0;
  WriteFile(record.Get(), line.data(), line.size(), &written, nullptr);
}

void Install(const std::wstring& name, const std::wstring& folder) {
  SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  CopyFileW(ModulePath().c_str(), JoinPath(folder, name + L".exe").c_str(), FALSE);
  WriteString(CreateKey(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Samples").Get(), name, folder);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
  constexpr std::wstring_view kFolderSwitch = L"/D=";
  const Behaviour behaviour = ReadBehaviour();
  RecordRun(behaviour.name);

  const std::wstring command_line = GetCommandLineW();
  const size_t folder = command_line.find(kFolderSwitch);
  if (folder == command_line.npos) return 0;
  while (behaviour.hangs && !FileExists(JoinPath(kRecordFolder, behaviour.name + L".release"))) Sleep(100);
  if (behaviour.installs) Install(behaviour.name, command_line.substr(folder + kFolderSwitch.size()));
  return behaviour.exit_code;
}
