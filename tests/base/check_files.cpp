// check_files FOLDER COUNT [--checksum]: checks the files 0 to COUNT - 1 of the folder as the installer does, and
// prints a line of tab-separated findings for each.
#include <cstdio>

#include "base/sign/kw_new_sign.h"
#include "common/encoding.h"
#include "common/files.h"
#include "common/text.h"

#include <imagehlp.h>

int wmain(int count, wchar_t** arguments) {
  CKwNewSign checker;
  if (count < 3 || !checker.Init()) return 1;
  const bool with_checksum = count > 3;

  for (int number = 0; number < LeadingInt(arguments[2]); ++number) {
    std::wstring path = JoinPath(arguments[1], Format(L"%d", number));
    KwSetAppError(KW_HERE, 0, L"");
    KwSignStatus status = KwSignStatus::Valid;
    KwCheckResult result;
    const int ran = checker.CheckFile(path.c_str(), &status, &result);
    const wchar_t* error = nullptr;
    KwGetLastError(nullptr, &error);

    DWORD stored = 0;
    DWORD system_checksum = 0;
    if (with_checksum) MapFileAndCheckSumW(path.data(), &stored, &system_checksum);
    const std::wstring line = Format(L"file\t%d\t%d\t%d\t%d\t%u\t%s\t%s\n", ran, status, result.stage, result.kind,
                                     system_checksum, result.signer ? result.signer : L"", error);
    std::fputs(ToUtf8(line).c_str(), stdout);
  }
  return 0;
}
