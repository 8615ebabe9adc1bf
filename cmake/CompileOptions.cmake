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
if(NORVANE_SANITIZE)
  target_compile_options(norvane_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(norvane_options INTERFACE -fsanitize=address,undefined)
endif()

# A layer library: every .cpp of its folder, linked against the given targets.
function(norvane_layer name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(${name} STATIC ${_sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC norvane_options ${ARG_LIBS})
endfunction()
