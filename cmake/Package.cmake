# The Debian package (cpack -G DEB): the installed tree under /usr. Its
# library dependencies are computed by dpkg-shlibdeps from what the
# executable and both modules link (CPack scans every ELF file of the
# package, so the dlopened modules count); only the data the helper reads at
# run time, which no library names, is listed by hand.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorn-recorder-helper)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "vorn-recorder-helper developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "native side of the vorn desktop screen recorder")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The helper process of the vorn screen recorder: it lists what can be
recorded, records the screen, microphone, system audio, camera and input of an
X11 session, and makes posters, trims and transcripts of the takes.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The speech model transcribe reads; the compose tables (dead keys) that
# xkbcommon reads for the input log.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pocketsphinx-en-us, libx11-data")
include(CPack)
