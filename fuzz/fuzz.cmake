# The robustness checks of the sanitizer build, included by
# cmake/sanitizers.cmake once the modules exist; all labelled "sanitize":
#  - sanitize.module_tests: the whole C++ suite under ASan and UBSan;
#  - corpus.<module>: every input of the checked-in corpus, once;
#  - fuzz.<module>: a bounded fuzzing run from that corpus, of
#    GAUSSMEX_FUZZ_SECONDS seconds.
set(GAUSSMEX_FUZZ_SECONDS 20 CACHE STRING "Seconds of each fuzzing test")

add_library(fuzz_call STATIC ${CMAKE_CURRENT_LIST_DIR}/call.cpp
  ${CMAKE_SOURCE_DIR}/tests/calloc_failure.cpp)
target_compile_options(fuzz_call PUBLIC -fsanitize=fuzzer-no-link)
target_compile_definitions(fuzz_call PRIVATE
  GAUSSMEX_MODULE_DIR="${CMAKE_BINARY_DIR}/mexa64")
target_link_libraries(fuzz_call PUBLIC mx mex ${CMAKE_DL_LIBS})

add_test(NAME sanitize.module_tests COMMAND module_tests)
set_tests_properties(sanitize.module_tests PROPERTIES LABELS sanitize)

foreach(module IN LISTS GAUSSMEX_MODULES)
  set(target fuzz_${module})
  add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/fuzz_${module}.cpp)
  target_link_libraries(${target} PRIVATE fuzz_call)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(${target} ${module}_mexa64)

  set(corpus ${CMAKE_CURRENT_LIST_DIR}/corpus/${module})
  set(found ${CMAKE_BINARY_DIR}/fuzz/found/${module})
  file(MAKE_DIRECTORY ${found})
  # A call of the corpus that takes 10 s has hung: each takes microseconds.
  add_test(NAME corpus.${module} COMMAND ${target} -runs=0 -timeout=10 ${corpus})
  # Inputs that reach new code go to the build tree, crashing ones too.
  add_test(NAME fuzz.${module}
    COMMAND ${target} -max_total_time=${GAUSSMEX_FUZZ_SECONDS} -timeout=10
            -max_len=4096 -print_final_stats=1 -artifact_prefix=${found}/
            ${found} ${corpus})
  set_tests_properties(corpus.${module} fuzz.${module} PROPERTIES LABELS sanitize)
endforeach()
