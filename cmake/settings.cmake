# deployment_setting(NAME DEFAULT DESCRIPTION) declares a value that -DNAME=... overrides. For CONFIG_URL the generated
# header "deployment.h" then holds deployment::kConfigUrl, its wide twin deployment::kConfigUrlW and, for resource
# scripts, the macro DEPLOYMENT_CONFIG_URL.
function(deployment_setting name default description)
  # The default stays out of the cache, so that editing it takes effect in an existing build folder.
  set(${name} "" CACHE STRING "${description} (default: ${default})")
  set(value "${${name}}")
  if(value STREQUAL "")
    set(value "${default}")
  endif()
  if(value MATCHES "[\"\\\n]")
    message(FATAL_ERROR "${name} must not contain quotes, backslashes or line breaks")
  endif()

  string(TOLOWER "${name}" words)
  string(REPLACE "_" ";" words "${words}")
  set(constant k)
  foreach(word IN LISTS words)
    string(SUBSTRING "${word}" 0 1 head)
    string(SUBSTRING "${word}" 1 -1 tail)
    string(TOUPPER "${head}" head)
    string(APPEND constant "${head}${tail}")
  endforeach()

  set_property(GLOBAL APPEND_STRING PROPERTY deployment_macros "#define DEPLOYMENT_${name} \"${value}\"\n")
  set_property(GLOBAL APPEND_STRING PROPERTY deployment_constants
    "// ${description}\n"
    "inline constexpr char ${constant}[] = DEPLOYMENT_${name};\n"
    "inline constexpr wchar_t ${constant}W[] = L\"\" DEPLOYMENT_${name};\n")
endfunction()

function(write_deployment_header path)
  get_property(macros GLOBAL PROPERTY deployment_macros)
  get_property(constants GLOBAL PROPERTY deployment_constants)
  file(CONFIGURE OUTPUT "${path}" @ONLY CONTENT [[
// Generated from deployment.cmake.
#pragma once

@macros@
#ifndef RC_INVOKED
namespace deployment {
@constants@}  // namespace deployment
#endif
]])
endfunction()
