# Installation into the freedesktop places (cmake --install) and the Debian
# package built from it (cpack -G DEB).
include(GNUInstallDirs)

set(NORVANE_APP_ID io.github.norvane.Norvane)
set(NORVANE_MAINTAINER "Norvane developers <norvane@users.noreply.github.com>"
  CACHE STRING "Maintainer named in the Debian package and its changelog")
set(_data ${PROJECT_SOURCE_DIR}/data)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS norvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${_data}/${NORVANE_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_data}/${NORVANE_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${_data}/icons/${NORVANE_APP_ID}.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# Drawn from the SVG by data/icons/render-icons.sh.
foreach(_size 16 22 24 32 48 64 128 256)
  install(FILES ${_data}/icons/${_size}/${NORVANE_APP_ID}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps)
endforeach()

# Debian wants the manual page and the changelog compressed, without a time stamp.
set(_docs ${PROJECT_BINARY_DIR}/docs)
configure_file(${_data}/changelog.in ${_docs}/changelog @ONLY)
add_custom_command(OUTPUT ${_docs}/norvane.1.gz ${_docs}/changelog.gz
  COMMAND sh -c "gzip -9n <'${_data}/norvane.1' >'${_docs}/norvane.1.gz'"
  COMMAND sh -c "gzip -9n <'${_docs}/changelog' >'${_docs}/changelog.gz'"
  DEPENDS ${_data}/norvane.1 ${_docs}/changelog
  VERBATIM)
add_custom_target(norvane_docs ALL DEPENDS ${_docs}/norvane.1.gz ${_docs}/changelog.gz)
install(FILES ${_docs}/norvane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_docs}/changelog.gz ${_data}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/norvane)

set(CPACK_PACKAGE_NAME norvane)
set(CPACK_PACKAGE_VENDOR "Norvane developers")
set(CPACK_PACKAGE_CONTACT "${NORVANE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file explorer with a built-in preview")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${NORVANE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://github.com/norvane/norvane")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so dpkg-shlibdeps cannot see them: the X11 platform
# plugin, picture formats beyond Qt's own, SVG icons and the icon theme.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "qt6-qpa-plugins, qt6-image-formats-plugins, libqt6svg6, adwaita-icon-theme")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_PACKAGE_DESCRIPTION "Norvane shows a tree of the drives and folders on the left and the entries
of the selected folder on the right. Below the list, a preview shows the
selected file: text of any encoding (detected), pictures, WAVE sound as a
waveform, and every other file as a hex dump that reads the file in blocks,
so that files of any size open at once.")
include(CPack)
