# What the web build needs before the libraries: every file compiled with
# C++ exceptions (the machine ends a program by throwing), and the FM chip's
# core, Nuked OPL3, from Debian's adplug source package as the native build
# has it through libadplug. host/web/fetch_adplug.sh fetches the package.
set(VORLAX_ADPLUG_SOURCE ${CMAKE_BINARY_DIR}/adplug-src/adplug CACHE PATH "Debian's adplug source, unpacked")
if(NOT EXISTS ${VORLAX_ADPLUG_SOURCE}/src/nukedopl.c)
  execute_process(COMMAND ${CMAKE_SOURCE_DIR}/host/web/fetch_adplug.sh ${CMAKE_BINARY_DIR}/adplug-src
                  RESULT_VARIABLE fetched)
  if(NOT fetched EQUAL 0 OR NOT EXISTS ${VORLAX_ADPLUG_SOURCE}/src/nukedopl.c)
    message(FATAL_ERROR "vorlax: no Nuked OPL3 source at ${VORLAX_ADPLUG_SOURCE}/src (host/web/fetch_adplug.sh)")
  endif()
endif()

enable_testing()
add_compile_options(-fexceptions)
add_link_options(-fexceptions)

enable_language(C)
# Included as the native build includes it, <adplug/nukedopl.h>.
configure_file(${VORLAX_ADPLUG_SOURCE}/src/nukedopl.h ${CMAKE_BINARY_DIR}/opl-core/adplug/nukedopl.h COPYONLY)
add_library(nuked_opl STATIC ${VORLAX_ADPLUG_SOURCE}/src/nukedopl.c)
target_include_directories(nuked_opl PUBLIC ${CMAKE_BINARY_DIR}/opl-core)
# Debian's code as it is: our warning rules are not its.
target_compile_options(nuked_opl PRIVATE -w)
set(OPL_CORE nuked_opl)
