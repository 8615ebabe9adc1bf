# One interface target carries the flags every Norvane target compiles with.
add_library(norvane_options INTERFACE)
target_compile_features(norvane_options INTERFACE cxx_std_20)
target_compile_options(norvane_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual)
target_compile_definitions(norvane_options INTERFACE
  QT_NO_CAST_FROM_ASCII QT_USE_QSTRINGBUILDER QT_NO_KEYWORDS)
if(NORVANE_WERROR)
  target_compile_options(norvane_options INTERFACE -Werror)
endif()
if(NORVANE_SANITIZE OR NORVANE_FUZZ)
  target_compile_options(norvane_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(norvane_options INTERFACE -fsanitize=address,undefined)
  # The picture helper's sandbox makes room for the sanitizers' own needs.
  target_compile_definitions(norvane_options INTERFACE NORVANE_SANITIZED=1)
endif()
# The optimised builds the program ships from carry the usual hardening:
# checked buffer calls, stack canaries and probes, control-flow marks, and a
# read-only relocation table resolved at start. Not with the sanitizers,
# which bring checks of their own and dislike some of these, and not in a
# build without optimisation, where the checked calls are never chosen.
if(NOT NORVANE_SANITIZE AND NOT NORVANE_FUZZ)
  include(CheckCXXCompilerFlag)
  include(CheckLinkerFlag)
  set(_optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
  # Some compilers define it already; ours wins without a warning.
  target_compile_options(norvane_options INTERFACE
    $<${_optimised}:-U_FORTIFY_SOURCE> $<${_optimised}:-D_FORTIFY_SOURCE=2>)
  foreach(_flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "NORVANE_HAS${_flag}" _var)
    check_cxx_compiler_flag(${_flag} ${_var})
    if(${_var})
      target_compile_options(norvane_options INTERFACE $<${_optimised}:${_flag}>)
    endif()
  endforeach()
  check_linker_flag(CXX "LINKER:-z,relro,-z,now" NORVANE_HAS_BINDNOW)
  if(NORVANE_HAS_BINDNOW)
    target_link_options(norvane_options INTERFACE $<${_optimised}:LINKER:-z,relro,-z,now>)
  endif()
  check_linker_flag(CXX "LINKER:--as-needed" NORVANE_HAS_AS_NEEDED)
  if(NORVANE_HAS_AS_NEEDED)
    target_link_options(norvane_options INTERFACE $<${_optimised}:LINKER:--as-needed>)
  endif()
endif()
if(NORVANE_FUZZ)
  # Every library a fuzz target links is instrumented for coverage.
  target_compile_options(norvane_options INTERFACE -fsanitize=fuzzer-no-link)
endif()

# A layer library from an explicit list of sources.
function(norvane_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC norvane_options ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
endfunction()
