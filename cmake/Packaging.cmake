# `cpack -G DEB` in the build folder makes the Debian package of what `cmake --install` puts in
# place; dpkg-shlibdeps works out the library dependencies from the installed programs.
set(CPACK_PACKAGE_NAME mirel)
set(CPACK_PACKAGE_VENDOR Vexdyn)
set(CPACK_PACKAGE_CONTACT "Vexdyn <mirel@vexdyn.example>")
set(CPACK_PACKAGE_HOMEPAGE_URL https://www.vexdyn.example/mirel/)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "hide one file in a picture and get it back")
set(CPACK_PACKAGE_DESCRIPTION
  "Mirel lays one data file into the lowest bits of a picture and writes a lossless image that "
  "looks like the carrier; decode finds the method, checks the hidden record and writes the file "
  "back. Five methods: three on 24-bit pixels, two on 64- or 128-colour palettes. Comes with a "
  "window (mirel) and a terminal front (mirel-cli).")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(MIREL_GUI)
  # Qt loads its platform plugins at run time, so no library dependency names them.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-qpa-plugins)
  # The About box's link opens the maker's page with xdg-open.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)
endif()

include(CPack)
