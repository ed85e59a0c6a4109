# The installed tree: the executable in bin/, the modules it loads in
# VORN_MODULE_INSTALL_DIR, the manual page in man1/. The executable finds its
# modules from its own folder through the relative path below
# (platform/LazyModule.hpp), so the tree works under any prefix and nothing
# points back at the build tree. The Debian package is the same tree
# under /usr (cmake/Package.cmake).
include(GNUInstallDirs)

# The modules are the helper's own and arch-dependent: Debian keeps such files
# in the multiarch libdir's folder of the program
# (lib/x86_64-linux-gnu/vorn-recorder-helper/), here under any prefix.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(VORN_MODULE_INSTALL_DIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/vorn-recorder-helper CACHE PATH
    "Folder of the helper's modules, relative to the prefix")
else()
  set(VORN_MODULE_INSTALL_DIR lib/vorn-recorder-helper CACHE PATH "Folder of the helper's modules, relative to the prefix")
endif()
file(RELATIVE_PATH VORN_MODULE_DIR_FROM_EXECUTABLE ${CMAKE_INSTALL_FULL_BINDIR}
  ${CMAKE_INSTALL_PREFIX}/${VORN_MODULE_INSTALL_DIR})
set_property(SOURCE platform/LazyModule.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS "VORN_MODULE_DIR_FROM_EXECUTABLE=\"${VORN_MODULE_DIR_FROM_EXECUTABLE}\"")

# Debian's manual pages are compressed (gzip -n: the same bytes every build).
set(VORN_MAN_PAGE ${CMAKE_CURRENT_SOURCE_DIR}/man/vorn-recorder-helper.1)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/vorn-recorder-helper.1.gz
  COMMAND gzip -9nc ${VORN_MAN_PAGE} > ${CMAKE_BINARY_DIR}/vorn-recorder-helper.1.gz
  DEPENDS ${VORN_MAN_PAGE} COMMENT "Compressing the manual page" VERBATIM)
add_custom_target(vorn_man_page ALL DEPENDS ${CMAKE_BINARY_DIR}/vorn-recorder-helper.1.gz)

install(TARGETS vorn-recorder-helper RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS vorn_media vorn_speech LIBRARY DESTINATION ${VORN_MODULE_INSTALL_DIR})
install(FILES ${CMAKE_BINARY_DIR}/vorn-recorder-helper.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
include(cmake/Package.cmake)
