# What the web build needs before the libraries: every file compiled with
# C++ exceptions (the machine ends a program by throwing), and the FM chip's
# core, Nuked OPL3 from Debian's adplug source package, as the native build
# has it (cmake/nuked_opl.cmake).
enable_testing()
add_compile_options(-fexceptions)
add_link_options(-fexceptions)

include(${CMAKE_SOURCE_DIR}/cmake/nuked_opl.cmake)
