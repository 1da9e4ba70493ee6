// The one printf of this program. The C runtimes disagree on what %s and %I64d mean, and some formats come from
// resources, so here the argument's type decides and no format can read what was not passed:
//  - %s and %S take narrow or wide text; the other kind is converted through the ANSI code page.
//  - %d, %i, %u, %x, %X and %c take any integer or enum. Size prefixes (h, l, ll, I64, z) are accepted and ignored. As
//    in C, a 32-bit argument prints signed under %d and unsigned under %u and %x.
//  - %f, %e and %g take a floating-point number; %p prints a pointer as eight hexadecimal digits.
// Flags, width and precision work as in C. A directive that has no argument left prints nothing.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

class FormatArg {
 public:
  struct Integer {
    uint64_t bits;
    bool is_64_bit;
  };

  template <typename T>
  requires std::is_integral_v<T> || std::is_enum_v<T> FormatArg(T number)
      : value(Integer{static_cast<uint64_t>(number), sizeof(T) == 8}) {}
  FormatArg(double number) : value(number) {}
  FormatArg(const void* pointer) : FormatArg(reinterpret_cast<uintptr_t>(pointer)) {}
  FormatArg(const char* text) : value(std::string_view{text ? text : "(null)"}) {}
  FormatArg(const wchar_t* text) : value(std::wstring_view{text ? text : L"(null)"}) {}
  FormatArg(std::string_view text) : value(text) {}
  FormatArg(std::wstring_view text) : value(text) {}
  FormatArg(const std::string& text) : value(std::string_view{text}) {}
  FormatArg(const std::wstring& text) : value(std::wstring_view{text}) {}

  std::variant<Integer, double, std::string_view, std::wstring_view> value;
};

using FormatArgs = std::initializer_list<FormatArg>;

std::string FormatList(std::string_view format, FormatArgs args);
std::wstring FormatList(std::wstring_view format, FormatArgs args);

template <typename... Args>
std::string Format(std::string_view format, const Args&... args) {
  return FormatList(format, {FormatArg(args)...});
}

template <typename... Args>
std::wstring Format(std::wstring_view format, const Args&... args) {
  return FormatList(format, {FormatArg(args)...});
}
