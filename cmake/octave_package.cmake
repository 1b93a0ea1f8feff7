# What users meet: the help files beside the compiled modules, the Octave
# package (make dist) with its test, and the demo, which checks its own
# results and so runs as a test too. Included after the module list
# (GAUSSMEX_MODULES, GAUSSMEX_SOURCES_<module>) and the tests are set up.

# Octave and MATLAB show a compiled function's help only from a .m file of
# the same name in the module's own folder: each module folder gets the help
# of its modules and the overview, Contents.m, and the M-file functions built
# on the modules (toolbox/), so that one folder on the path has everything.
# The Octave folder also gets the demo (Octave code), as the package and
# gaussmex_build place it.
set(help_folders mexa64)
set(help_modules_mexa64 ${GAUSSMEX_MODULES})
if(MKOCTFILE)
  list(APPEND help_folders mex)
  set(help_modules_mex ${GAUSSMEX_MODULES})
endif()
if(TARGET mexw32)
  list(APPEND help_folders mexw32)
  set(help_modules_mexw32 ${GAUSSMEX_WINDOWS_MODULES})
endif()
file(GLOB demo_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/demo/*.m)
file(GLOB toolbox_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/toolbox/*.m)
set(copied_help)
foreach(folder IN LISTS help_folders)
  set(sources)
  foreach(name IN LISTS help_modules_${folder} ITEMS Contents)
    list(APPEND sources ${CMAKE_SOURCE_DIR}/help/${name}.m)
  endforeach()
  list(APPEND sources ${toolbox_files})
  if(folder STREQUAL "mex")
    list(APPEND sources ${demo_files})
  endif()
  foreach(source IN LISTS sources)
    get_filename_component(name ${source} NAME)
    set(copy ${CMAKE_BINARY_DIR}/${folder}/${name})
    add_custom_command(OUTPUT ${copy}
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
      DEPENDS ${source})
    list(APPEND copied_help ${copy})
  endforeach()
endforeach()
add_custom_target(help_files ALL DEPENDS ${copied_help})

# The package's make fragment: the modules, their sources relative to the
# source tree and the compile options set on those sources, so that pkg
# install compiles what this build compiles.
set(sources_mk "MODULES = ${GAUSSMEX_MODULES}\n")
string(REPLACE ";" " " sources_mk "${sources_mk}")
foreach(module IN LISTS GAUSSMEX_MODULES)
  set(relative)
  set(options)
  foreach(source IN LISTS GAUSSMEX_SOURCES_${module})
    get_source_file_property(source_options ${source} COMPILE_OPTIONS)
    if(source_options)
      list(APPEND options ${source_options})
    endif()
    if(IS_ABSOLUTE ${source})
      file(RELATIVE_PATH source ${CMAKE_SOURCE_DIR} ${source})
    endif()
    list(APPEND relative ${source})
  endforeach()
  list(REMOVE_DUPLICATES options)
  list(JOIN relative " " relative)
  list(JOIN options " " options)
  string(APPEND sources_mk "${module}_SOURCES = ${relative}\n")
  string(APPEND sources_mk "${module}_OPTIONS = ${options}\n")
endforeach()
set(GAUSSMEX_SOURCES_MK ${CMAKE_BINARY_DIR}/package/sources.mk)
file(GENERATE OUTPUT ${GAUSSMEX_SOURCES_MK} CONTENT "${sources_mk}")

# gaussmex-<version>.tar.gz in the top folder.
add_custom_target(dist
  COMMAND ${CMAKE_SOURCE_DIR}/package/make_dist.sh ${PROJECT_VERSION}
          ${GAUSSMEX_SOURCES_MK} ${CMAKE_SOURCE_DIR}
  VERBATIM)

find_program(OCTAVE_CLI octave-cli)
if(OCTAVE_CLI AND MKOCTFILE)
  # Builds the tarball, installs it into a temporary prefix, compares every
  # function's results with this build's bit for bit, uninstalls it.
  add_test(NAME octave.package
    COMMAND ${CMAKE_SOURCE_DIR}/tests/package/package_test.sh
            ${PROJECT_VERSION} ${GAUSSMEX_SOURCES_MK} ${CMAKE_BINARY_DIR}/mex)
  # gaussmex_build from the source checkout and from the unpacked package:
  # its modules against this build's, bit for bit.
  add_test(NAME octave.gaussmex_build
    COMMAND ${CMAKE_SOURCE_DIR}/tests/package/gaussmex_build_test.sh
            ${PROJECT_VERSION} ${GAUSSMEX_SOURCES_MK} ${CMAKE_BINARY_DIR}/mex)
  # Run alone: the demo reports times.
  add_test(NAME demo
    COMMAND ${OCTAVE_CLI} -f -H --no-window-system --eval
            "addpath('${CMAKE_BINARY_DIR}/mex'); demo_gaussmex('${CMAKE_BINARY_DIR}/demo')")
  set_tests_properties(demo PROPERTIES RUN_SERIAL TRUE)
endif()
