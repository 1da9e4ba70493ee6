#pragma once

#include <string>

// A header line or a form field. Both texts may hold any bytes.
struct NameValuePair {
  std::string name;
  std::string value;

  bool operator==(const NameValuePair&) const = default;
};
