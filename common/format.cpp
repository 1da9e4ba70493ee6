#include "common/format.h"

#include <algorithm>
#include <cstdio>

#include "common/encoding.h"

namespace {

constexpr int kMaxWidth = 1 << 16;

struct Directive {
  std::string flags;
  int width = 0;
  int precision = -1;
  char conversion = 0;
};

template <typename Char>
bool TakeOneOf(std::basic_string_view<Char>& text, std::string_view set, char* taken = nullptr) {
  const auto found = text.empty() ? set.end() : std::ranges::find(set, text.front());
  if (found == set.end()) return false;
  if (taken) *taken = *found;
  text.remove_prefix(1);
  return true;
}

template <typename Char>
int TakeNumber(std::basic_string_view<Char>& text) {
  int number = 0;
  for (char digit; TakeOneOf(text, "0123456789", &digit);) number = std::min(number * 10 + (digit - '0'), kMaxWidth);
  return number;
}

// Consumes what follows a "%". The conversion stays 0 when it is none that we know.
template <typename Char>
Directive TakeDirective(std::basic_string_view<Char>& text) {
  Directive directive;
  for (char flag; TakeOneOf(text, "-+ #0", &flag);) directive.flags += flag;
  directive.width = TakeNumber(text);
  if (TakeOneOf(text, ".")) directive.precision = TakeNumber(text);
  if (TakeOneOf(text, "I")) TakeNumber(text);
  while (TakeOneOf(text, "hlzw")) continue;
  TakeOneOf(text, "%sScdiuxXpfeg", &directive.conversion);
  return directive;
}

template <typename Number>
std::string Print(const Directive& directive, const std::string& conversion, Number number) {
  const std::string format = "%" + directive.flags + "*.*" + conversion;
  const auto print = [&](char* out, size_t size) {
    return std::snprintf(out, size, format.c_str(), directive.width, directive.precision, number);
  };
  std::string text(std::max(print(nullptr, 0), 0), '\0');
  print(text.data(), text.size() + 1);
  return text;
}

std::string PrintNumber(const Directive& directive, double number) {
  const bool known = directive.conversion == 'e' || directive.conversion == 'g';
  return Print(directive, {known ? directive.conversion : 'f'}, number);
}

std::string PrintNumber(const Directive& directive, FormatArg::Integer number) {
  const unsigned long long as_unsigned = number.is_64_bit ? number.bits : static_cast<uint32_t>(number.bits);
  const long long as_signed = number.is_64_bit ? static_cast<int64_t>(number.bits) : static_cast<int32_t>(number.bits);
  switch (directive.conversion) {
    case 'u':
    case 'x':
    case 'X':
      return Print(directive, {'l', 'l', directive.conversion}, as_unsigned);
    case 'p':
      return Print({.precision = 8}, "llX", as_unsigned);
    case 'f':
    case 'e':
    case 'g':
      return PrintNumber(directive, static_cast<double>(as_signed));
    default:
      return Print(directive, "lld", as_signed);
  }
}

template <typename Char, typename From>
std::basic_string<Char> Converted(std::basic_string_view<From> text) {
  if constexpr (std::is_same_v<Char, From>) {
    return std::basic_string<Char>{text};
  } else if constexpr (std::is_same_v<Char, char>) {
    return ToAnsi(text);
  } else {
    return FromAnsi(text);
  }
}

template <typename Char>
std::basic_string<Char> Padded(const Directive& directive, std::basic_string<Char> text) {
  if (directive.precision >= 0 && text.size() > static_cast<size_t>(directive.precision)) {
    text.resize(directive.precision);
  }
  if (text.size() < static_cast<size_t>(directive.width)) {
    const bool left = directive.flags.find('-') != std::string::npos;
    text.insert(left ? text.size() : 0, directive.width - text.size(), ' ');
  }
  return text;
}

template <typename Char>
std::basic_string<Char> PrintArg(const Directive& directive, const FormatArg& arg) {
  if (const auto* text = std::get_if<std::string_view>(&arg.value)) return Padded(directive, Converted<Char>(*text));
  if (const auto* text = std::get_if<std::wstring_view>(&arg.value)) return Padded(directive, Converted<Char>(*text));
  const auto* integer = std::get_if<FormatArg::Integer>(&arg.value);
  if (integer && directive.conversion == 'c') return Padded<Char>(directive, {static_cast<Char>(integer->bits)});
  const std::string digits =
      integer ? PrintNumber(directive, *integer) : PrintNumber(directive, std::get<double>(arg.value));
  return {digits.begin(), digits.end()};
}

template <typename Char>
std::basic_string<Char> Expand(std::basic_string_view<Char> format, FormatArgs args) {
  std::basic_string<Char> result;
  const FormatArg* next = args.begin();
  for (size_t percent; (percent = format.find('%')) != format.npos;) {
    result += format.substr(0, percent);
    format.remove_prefix(percent + 1);
    auto rest = format;
    const Directive directive = TakeDirective(rest);
    if (directive.conversion != 0) format = rest;
    if (directive.conversion == 0 || directive.conversion == '%') {
      result += '%';
    } else if (next != args.end()) {
      result += PrintArg<Char>(directive, *next++);
    }
  }
  result += format;
  return result;
}

}  // namespace

std::string FormatList(std::string_view format, FormatArgs args) { return Expand(format, args); }
std::wstring FormatList(std::wstring_view format, FormatArgs args) { return Expand(format, args); }
