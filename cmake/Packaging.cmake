# `cpack -G DEB` in the build folder makes the Debian package of what `cmake --install` puts in
# place; dpkg-shlibdeps works out the library dependencies from the installed programs.
set(CPACK_PACKAGE_NAME mirel)
set(CPACK_PACKAGE_VENDOR Vexdyn)
set(CPACK_PACKAGE_CONTACT "Vexdyn <mirel@vexdyn.example>")
set(CPACK_PACKAGE_HOMEPAGE_URL https://www.vexdyn.example/mirel/)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "hide one file in a picture and get it back")
# The long description comes from a file: text in a CMake variable loses its semicolons to the
# list separator, and CPack only indents the lines, so the file keeps them under 80 columns.
set(CPACK_PACKAGE_DESCRIPTION_FILE ${PROJECT_SOURCE_DIR}/data/package/description)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Folders the package makes are 0755 whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The package is Mirel's own release made into a Debian package: revision 1 of the upstream
# version, with changelog.Debian.gz in /usr/share/doc/mirel.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(MIREL_DEBIAN_VERSION ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(MIREL_GUI)
  # Qt loads its platform plugins at run time, so no library dependency names them.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-qpa-plugins)
  # The About box's link opens the maker's page with xdg-open.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)
endif()

include(CPack)
