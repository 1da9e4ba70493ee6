# The kinds of target that this project is made of.

function(_sources_of out)
  list(TRANSFORM ARGN APPEND "/*.cpp" OUTPUT_VARIABLE patterns)
  file(GLOB sources CONFIGURE_DEPENDS ${patterns})
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# add_layer(NAME [FOLDERS folder...] [LINKS library...]): a static library of the sources in the folders, by default
# the current one. A layer may call only what it links.
function(add_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "FOLDERS;LINKS")
  if(NOT arg_FOLDERS)
    set(arg_FOLDERS .)
  endif()
  _sources_of(sources ${arg_FOLDERS})
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC project_options ${arg_LINKS})
endfunction()

# add_unit_tests([SOURCES extra...] LINKS library...): unit_tests.exe, from the *_test.cpp files of the current folder.
function(add_unit_tests)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "SOURCES;LINKS")
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(MAKE_C_IDENTIFIER "${folder}" name)
  file(GLOB sources CONFIGURE_DEPENDS *_test.cpp)
  add_executable(${name} ${sources} ${arg_SOURCES})
  set_target_properties(${name} PROPERTIES OUTPUT_NAME unit_tests)
  target_compile_options(${name} PRIVATE -O0)
  target_link_libraries(${name} PRIVATE test_support ${arg_LINKS})
endfunction()

# add_program(NAME SOURCES file... LINKS library...): a console program that starts at wmain.
function(add_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LINKS")
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE common ${arg_LINKS})
  target_link_options(${name} PRIVATE -municode)
endfunction()

# tests_need(target...): has the targets built whenever the tests of the current folder are.
function(tests_need)
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(MAKE_C_IDENTIFIER "${folder}_needs" name)
  add_custom_target(${name} ALL)
  add_dependencies(${name} ${ARGN})
endfunction()
