# The 32-bit Windows modules (<build>/mexw32/<name>.mexw32), cross-compiled
# with mingw-w64 when it is installed, from the same sources:
#  - SSE2 double arithmetic, so no x87 excess precision changes a result;
#  - libgcc and libstdc++ linked in, so the DLL needs only libmx.dll,
#    libmex.dll, msvcrt.dll and kernel32.dll;
#  - the host imports from import libraries made here from our own
#    definition files; the entry point exported as _mexFunction.

set(GAUSSMEX_WINDOWS_MODULES velmark velquery)

find_program(MINGW_CXX i686-w64-mingw32-g++)
find_program(MINGW_DLLTOOL i686-w64-mingw32-dlltool)
find_program(MINGW_OBJDUMP i686-w64-mingw32-objdump)
if(NOT (MINGW_CXX AND MINGW_DLLTOOL AND MINGW_OBJDUMP))
  message(STATUS "mingw-w64 for i686 not found: the .mexw32 modules are not built")
  return()
endif()

set(windows_dir ${CMAKE_BINARY_DIR}/mexw32)
file(MAKE_DIRECTORY ${windows_dir})
file(GLOB windows_headers CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/host/*.h ${CMAKE_SOURCE_DIR}/cpu/*.h ${CMAKE_SOURCE_DIR}/spatial/*.h
  ${CMAKE_SOURCE_DIR}/gauss/*.h)

set(import_libraries)
foreach(library libmx libmex)
  add_custom_command(OUTPUT ${windows_dir}/${library}.a
    COMMAND ${MINGW_DLLTOOL} -d ${CMAKE_SOURCE_DIR}/host/${library}.def
            -l ${windows_dir}/${library}.a
    DEPENDS ${CMAKE_SOURCE_DIR}/host/${library}.def
    COMMENT "Import library ${library}.a for the Windows modules")
  list(APPEND import_libraries ${windows_dir}/${library}.a)
endforeach()

set(windows_modules)
foreach(module IN LISTS GAUSSMEX_WINDOWS_MODULES)
  set(output ${windows_dir}/${module}.mexw32)
  add_custom_command(OUTPUT ${output}
    COMMAND ${MINGW_CXX} -std=c++17 -O2 -msse2 -mfpmath=sse -ffp-contract=off
            -frounding-math
            -Wall -Wextra -shared -static-libgcc -static-libstdc++ -s
            -Wl,--no-insert-timestamp
            -o ${output} ${CMAKE_SOURCE_DIR}/${GAUSSMEX_SOURCES_${module}}
            ${CMAKE_SOURCE_DIR}/host/mexfunction.def
            -L${windows_dir} -lmx -lmex
    DEPENDS ${CMAKE_SOURCE_DIR}/${GAUSSMEX_SOURCES_${module}}
            ${CMAKE_SOURCE_DIR}/host/mexfunction.def ${windows_headers}
            ${import_libraries}
    COMMENT "Windows module ${module}.mexw32")
  list(APPEND windows_modules ${output})
  add_test(NAME packaging.windows.${module}
    COMMAND ${CMAKE_SOURCE_DIR}/tests/packaging_windows.sh ${MINGW_OBJDUMP} ${output})
endforeach()
add_custom_target(mexw32 ALL DEPENDS ${windows_modules})
