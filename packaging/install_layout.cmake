# packaging/install_layout.cmake -- where an installation puts things, set before any target is
# defined (targets take their install rpath when they are created).
#
# Installed programs find the installed libnorv through an rpath relative to their own place
# ($ORIGIN/../lib), so an installation works from any prefix without LD_LIBRARY_PATH and can be
# moved as a whole.
include(GNUInstallDirs)
file(RELATIVE_PATH NORV_BIN_TO_LIB "/prefix/${CMAKE_INSTALL_BINDIR}"
     "/prefix/${CMAKE_INSTALL_LIBDIR}")
set(CMAKE_INSTALL_RPATH "$ORIGIN/${NORV_BIN_TO_LIB}")
