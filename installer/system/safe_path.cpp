#include "installer/system/safe_path.h"

#include <algorithm>
#include <string>

#include "common/text.h"

namespace {

// A device is reached from every folder and under any extension.
bool IsDeviceName(std::wstring_view name) {
  constexpr std::wstring_view kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$", L"CLOCK$"};
  constexpr std::wstring_view kPortNumbers = L"123456789¹²³";

  const std::wstring stem = ToUpper(Trim(name.substr(0, name.find(L'.')), L" "));
  if (std::ranges::find(kDevices, stem) != std::end(kDevices)) return true;
  return stem.size() == 4 && (stem.starts_with(L"COM") || stem.starts_with(L"LPT")) &&
         kPortNumbers.find(stem.back()) != kPortNumbers.npos;
}

}  // namespace

bool IsPlainFileName(std::wstring_view name) {
  if (name.find_first_of(L"\\/:*?\"<>|") != name.npos) return false;
  if (std::ranges::any_of(name, [](wchar_t c) { return c < L' '; })) return false;
  // Windows drops closing dots and blanks, so ".. " may mean the parent too.
  if (name.find_first_not_of(L". ") == name.npos) return false;
  return !IsDeviceName(name);
}

bool StaysInsideFolder(std::wstring_view path) {
  const std::wstring backslashed = ReplaceAll(path, L"/", L"\\");
  if (backslashed.starts_with(L'\\')) return false;
  return std::ranges::all_of(Split(backslashed, L'\\'), [](std::wstring_view part) {
    return part.empty() || part == L"." || IsPlainFileName(part);
  });
}
