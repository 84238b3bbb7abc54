# packaging/install_layout.cmake -- where an installation puts things, set before any target is
# defined (targets take their install rpath when they are created).
#
# The library goes to the multiarch directory (lib/x86_64-linux-gnu and the like) where the
# compiler names one, as Debian keeps libraries; a CMAKE_INSTALL_LIBDIR other than "lib" given
# on the command line wins. Installed programs find the installed libnorv through an rpath relative to their own
# place ($ORIGIN/../lib/...), so an installation works from any prefix without LD_LIBRARY_PATH
# and can be moved as a whole. (The Debian package drops that rpath: /usr needs none.)
# A build directory configured before this rule had the plain "lib" cached; it moves once.
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT NORV_MULTIARCH_LAYOUT)
  if(NOT DEFINED CMAKE_INSTALL_LIBDIR OR CMAKE_INSTALL_LIBDIR STREQUAL "lib")
    set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}"
        CACHE PATH "Object code libraries (lib/<multiarch>)" FORCE)
  endif()
  set(NORV_MULTIARCH_LAYOUT ON CACHE INTERNAL "the library directory was chosen")
endif()
include(GNUInstallDirs)
file(RELATIVE_PATH NORV_BIN_TO_LIB "/prefix/${CMAKE_INSTALL_BINDIR}"
     "/prefix/${CMAKE_INSTALL_LIBDIR}")
set(CMAKE_INSTALL_RPATH "$ORIGIN/${NORV_BIN_TO_LIB}")
