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
