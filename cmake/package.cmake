# `cpack -G DEB` in a build folder makes the Debian package of what `cmake --install`
# puts in place. Its dependencies are computed from the programs by dpkg-shlibdeps.

set(CPACK_PACKAGE_NAME sweepwell)
set(CPACK_PACKAGE_VENDOR "Sweepwell developers")
set(CPACK_PACKAGE_CONTACT "Sweepwell developers <maintainers@sweepwell.dev>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find and delete the node_modules folders of old projects")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://sweepwell.dev")
set(CPACK_PACKAGE_INSTALL_DIRECTORY /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}_${PROJECT_VERSION}_${CMAKE_SYSTEM_PROCESSOR}")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# One line each, as they appear in the package's description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Sweepwell gives developers back the disk space held by the node_modules
folders of JavaScript projects they no longer work on. It searches a folder,
lists every project with a node_modules folder (name, path, size, last change)
while it searches, measures the sizes in parallel and deletes the folders you
select in one action, then reports what was freed.

The package also holds sweepwell-invoke, which runs the same commands without
a window, for scripts.")

include(CPack)
