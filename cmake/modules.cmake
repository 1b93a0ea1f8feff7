# gaussmex_add_module(name source...): one host function, built for
#  - the MATLAB ABI: <build>/mexa64/<name>.mexa64, linked against the
#    stand-in host libraries, exporting only mexFunction under version MEX;
#  - the tests only: the same in <build>/mexa64-hook/<name>.mexa64, whose
#    interrupt checks ask the stand-in host (host/interrupt.h), so that tests
#    can interrupt a call at any check; nothing of it is shipped;
#  - GNU Octave, when mkoctfile is found: <build>/mex/<name>.mex, compiled
#    against Octave's own headers and libraries.
# gaussmex_add_octave_module builds one such Octave module; the tests use it
# for their own test-only modules as well (tests/CMakeLists.txt).

set(GAUSSMEX_VERSION_SCRIPT ${CMAKE_SOURCE_DIR}/host/mexfunction.map)

if(NOT CMAKE_CROSSCOMPILING)
  find_program(MKOCTFILE mkoctfile)
endif()
if(MKOCTFILE)
  execute_process(COMMAND ${MKOCTFILE} -p OCTINCLUDEDIR
                  OUTPUT_VARIABLE OCTAVE_INCLUDE_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${MKOCTFILE} -p OCTLIBDIR
                  OUTPUT_VARIABLE OCTAVE_LIB_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${MKOCTFILE} -p OCTAVE_LIBS
                  OUTPUT_VARIABLE OCTAVE_LIBS OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(OCTAVE_LIBS UNIX_COMMAND "${OCTAVE_LIBS}")
  message(STATUS "Octave headers: ${OCTAVE_INCLUDE_DIR}")
else()
  message(STATUS "mkoctfile not found: the Octave modules are not built")
endif()

# The MATLAB-ABI module <name>.mexa64 as target <target> in <folder>.
function(gaussmex_add_abi_module name target folder)
  add_library(${target} MODULE ${ARGN})
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME ${name} SUFFIX ".mexa64"
    CXX_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${folder}
    LINK_DEPENDS ${GAUSSMEX_VERSION_SCRIPT})
  # exp, log and pow bound to their oldest glibc versions, so that the
  # module loads with any glibc from 2.17 on (cpu/glibc_versions.h).
  target_compile_options(${target} PRIVATE
    -include ${CMAKE_SOURCE_DIR}/cpu/glibc_versions.h)
  # Every listed library stays needed, libgcc is linked in, and no symbol
  # may remain unresolved.
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${GAUSSMEX_VERSION_SCRIPT}
    -Wl,--no-as-needed -Wl,-z,defs -static-libgcc)
  # The host libraries and the platform's, in the order the host's own
  # modules name them. libm and libpthread are named by their sonames: at
  # link time the one is a linker script, the other an empty archive. No
  # library search path is recorded: the host has its libraries loaded
  # before it loads a module, and so do our test programs (standin/).
  add_dependencies(${target} mx mex mat)
  target_link_options(${target} PRIVATE -L${CMAKE_BINARY_DIR}/standin)
  target_link_libraries(${target} PRIVATE
    -lmx -lmex -lmat -l:libm.so.6 -lstdc++ -l:libpthread.so.0 -lc)
endfunction()

function(gaussmex_add_module name)
  gaussmex_add_abi_module(${name} ${name}_mexa64 mexa64 ${ARGN})
  gaussmex_add_abi_module(${name} ${name}_mexa64_hook mexa64-hook ${ARGN})
  target_compile_definitions(${name}_mexa64_hook PRIVATE GAUSSMEX_INTERRUPT_HOOK)

  if(MKOCTFILE)
    gaussmex_add_octave_module(${name} ${name}_mex mex ${ARGN})
  endif()
endfunction()

# The GNU Octave module <name>.mex as target <target> in <folder>.
function(gaussmex_add_octave_module name target folder)
  add_library(${target} MODULE ${ARGN})
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME ${name} SUFFIX ".mex"
    CXX_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${folder})
  target_compile_definitions(${target} PRIVATE GAUSSMEX_OCTAVE)
  target_include_directories(${target} SYSTEM PRIVATE
    ${OCTAVE_INCLUDE_DIR} ${OCTAVE_INCLUDE_DIR}/..)
  target_link_directories(${target} PRIVATE ${OCTAVE_LIB_DIR})
  target_link_libraries(${target} PRIVATE ${OCTAVE_LIBS})
endfunction()
