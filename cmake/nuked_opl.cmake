# The FM chip's core for every build, native and page: Nuked OPL3 from
# Debian's adplug source package, one chosen version, fetched and checked by
# cmake/fetch_adplug.sh into the build directory once, and compiled as it
# is inside platform/opl2_core.c, which adds the OPL2's share of its work.
set(VORLAX_ADPLUG_VERSION 2.3.3+dfsg-2)
set(VORLAX_ADPLUG_DIR ${CMAKE_BINARY_DIR}/adplug-src)
execute_process(COMMAND ${CMAKE_SOURCE_DIR}/cmake/fetch_adplug.sh ${VORLAX_ADPLUG_DIR} ${VORLAX_ADPLUG_VERSION}
                RESULT_VARIABLE fetched)
if(NOT fetched EQUAL 0)
  message(FATAL_ERROR "vorlax: no Nuked OPL3 source: cmake/fetch_adplug.sh could not fetch adplug ${VORLAX_ADPLUG_VERSION}")
endif()

# C from the same compiler family as C++: a build configured with clang++
# alone (the fuzzers', whose flags are clang's) compiles the chip with clang.
if(NOT DEFINED CMAKE_C_COMPILER AND NOT DEFINED ENV{CC} AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  string(REGEX REPLACE "clang\\+\\+" "clang" VORLAX_C_COMPILER "${CMAKE_CXX_COMPILER}")
  set(CMAKE_C_COMPILER "${VORLAX_C_COMPILER}")
endif()
enable_language(C)
set(CMAKE_C_STANDARD 11)
set(CMAKE_C_STANDARD_REQUIRED ON)
# Included as <adplug/nukedopl.h> and <adplug/nukedopl.c>, unchanged, from a
# system include directory: Debian's code is held to its own warning rules,
# not ours, while the rest of opl2_core.c is held to ours.
foreach(file nukedopl.c nukedopl.h)
  configure_file(${VORLAX_ADPLUG_DIR}/adplug/src/${file} ${CMAKE_BINARY_DIR}/opl-core/adplug/${file} COPYONLY)
endforeach()
add_library(vorlax_opl_core STATIC ${CMAKE_SOURCE_DIR}/platform/opl2_core.c)
target_include_directories(vorlax_opl_core SYSTEM PUBLIC ${CMAKE_BINARY_DIR}/opl-core)
target_include_directories(vorlax_opl_core PUBLIC ${CMAKE_SOURCE_DIR})
set(OPL_CORE vorlax_opl_core)
# The chip runs for every sample: optimized in debug builds too, so that a
# sanitizer build still plays and renders its songs in reasonable time.
target_compile_options(vorlax_opl_core PRIVATE $<$<CONFIG:Debug>:-O2>)
