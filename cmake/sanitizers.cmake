# The sanitizer build, -DGAUSSMEX_SANITIZE=ON with clang: the stand-in host,
# the modules and the test programs built with AddressSanitizer and
# UndefinedBehaviorSanitizer (any report ends the program), the modules also
# with the coverage that guides libFuzzer, and the fuzz targets of fuzz/.
option(GAUSSMEX_SANITIZE "Build with ASan and UBSan, and the fuzz targets (clang only)" OFF)
if(NOT GAUSSMEX_SANITIZE)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "GAUSSMEX_SANITIZE needs clang (for libFuzzer): "
                      "configure with -DCMAKE_CXX_COMPILER=clang++")
endif()

add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                    -fno-omit-frame-pointer -g)
add_link_options(-fsanitize=address,undefined)

# Runs once every module target exists. The sanitizer runtimes live in the
# program that loads a module, so a module leaves their symbols undefined:
# -z undefs, coming after the module's own -z defs, allows that. The
# test-only modules (mexa64-hook) are not fuzzed.
function(gaussmex_sanitize_modules)
  foreach(module IN LISTS GAUSSMEX_MODULES)
    target_compile_options(${module}_mexa64 PRIVATE -fsanitize=fuzzer-no-link)
    target_link_options(${module}_mexa64 PRIVATE -Wl,-z,undefs)
    target_link_options(${module}_mexa64_hook PRIVATE -Wl,-z,undefs)
  endforeach()
  include(${CMAKE_SOURCE_DIR}/fuzz/fuzz.cmake)
endfunction()
cmake_language(DEFER CALL gaussmex_sanitize_modules)
