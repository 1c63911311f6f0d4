# Build conventions shared by every target of the project.

set(VORDA_SOURCE_ROOT ${CMAKE_SOURCE_DIR}/src)

# Warnings are errors in our own code, never in third-party code.
function(vorda_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wshadow
    -Wnon-virtual-dtor -Wimplicit-fallthrough -Wno-missing-field-initializers)
endfunction()

if(VORDA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(VORDA_FUZZ)
  # Coverage for libFuzzer everywhere; the fuzz targets link the fuzzer itself.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(WIN32)
  # 32-bit Windows: fully static executables that run on a bare system.
  add_compile_definitions(__USE_MINGW_ANSI_STDIO=1 WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0600 WINVER=0x0600 NOMINMAX)
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()

# vorda_library(name SOURCES ... [DEPS ...]): one static library per layer.
function(vorda_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${VORDA_SOURCE_ROOT})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  vorda_warnings(${name})
endfunction()

# vorda_executable(name SOURCES ... [DEPS ...])
function(vorda_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  vorda_warnings(${name})
endfunction()
