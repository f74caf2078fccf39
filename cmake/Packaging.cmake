# Installation and packages: the program, its desktop entry, its icons in the hicolor theme,
# AppStream metadata, a manual page and the Debian documentation files. Every file is made
# by the build from the values below, so names cannot drift apart.
include(GNUInstallDirs)

set(KESTROVA_PRODUCT_NAME "Kestrova")
set(KESTROVA_EXECUTABLE "kestrova")
string(TOUPPER "${KESTROVA_EXECUTABLE}" KESTROVA_EXECUTABLE_UPPER)
set(KESTROVA_SUMMARY "Shop the Kestrova online store from your desktop")
set(KESTROVA_DESKTOP_ID "${KESTROVA_IDENTIFIER}.desktop")
# GTK names the window's class after the program file, first letter in capitals.
string(SUBSTRING "${KESTROVA_EXECUTABLE}" 0 1 _first)
string(SUBSTRING "${KESTROVA_EXECUTABLE}" 1 -1 _rest)
string(TOUPPER "${_first}" _first)
set(KESTROVA_WM_CLASS "${_first}${_rest}")
set(KESTROVA_ICON_SIZES 32 48 64 128 256)

set(PACKAGING_DIR ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${PACKAGING_DIR}/icons)
configure_file(packaging/kestrova.desktop.in ${PACKAGING_DIR}/${KESTROVA_DESKTOP_ID} @ONLY)
configure_file(packaging/metainfo.xml.in
               ${PACKAGING_DIR}/${KESTROVA_IDENTIFIER}.metainfo.xml @ONLY)
configure_file(packaging/kestrova.1.in ${PACKAGING_DIR}/${KESTROVA_EXECUTABLE}.1 @ONLY)

add_executable(icon_files tools/icon_files.cpp)
target_link_libraries(icon_files PRIVATE kestrova_core PkgConfig::GTK)
kestrova_target_defaults(icon_files)
set(_icon_outputs)
foreach(size ${KESTROVA_ICON_SIZES})
  list(APPEND _icon_outputs ${PACKAGING_DIR}/icons/${size}x${size}.png)
endforeach()
add_custom_command(
  OUTPUT ${_icon_outputs}
  COMMAND icon_files ${PACKAGING_DIR}/icons ${KESTROVA_ICON_SIZES}
  DEPENDS icon_files
  COMMENT "Drawing the desktop icons")
find_program(GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${PACKAGING_DIR}/changelog.gz ${PACKAGING_DIR}/${KESTROVA_EXECUTABLE}.1.gz
  COMMAND ${GZIP} -9nc ${CMAKE_SOURCE_DIR}/packaging/changelog > ${PACKAGING_DIR}/changelog.gz
  COMMAND ${GZIP} -9nc ${PACKAGING_DIR}/${KESTROVA_EXECUTABLE}.1
          > ${PACKAGING_DIR}/${KESTROVA_EXECUTABLE}.1.gz
  DEPENDS packaging/changelog ${PACKAGING_DIR}/${KESTROVA_EXECUTABLE}.1
  COMMENT "Compressing the changelog and the manual page")
add_custom_target(desktop_files ALL
  DEPENDS ${_icon_outputs} ${PACKAGING_DIR}/changelog.gz
          ${PACKAGING_DIR}/${KESTROVA_EXECUTABLE}.1.gz)

add_executable(set_bundle_marker tools/set_bundle_marker.cpp)
target_link_libraries(set_bundle_marker PRIVATE kestrova_core)
kestrova_target_defaults(set_bundle_marker)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS kestrova RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PACKAGING_DIR}/${KESTROVA_DESKTOP_ID}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PACKAGING_DIR}/${KESTROVA_IDENTIFIER}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size ${KESTROVA_ICON_SIZES})
  install(FILES ${PACKAGING_DIR}/icons/${size}x${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${KESTROVA_EXECUTABLE}.png)
endforeach()
install(FILES ${PACKAGING_DIR}/${KESTROVA_EXECUTABLE}.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/copyright ${PACKAGING_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${KESTROVA_EXECUTABLE})

# --- CPack: a .deb, and an .rpm where rpmbuild is installed --------------------------------
set(CPACK_PACKAGE_NAME ${KESTROVA_EXECUTABLE})
set(CPACK_PACKAGE_VENDOR ${KESTROVA_PRODUCT_NAME})
set(CPACK_PACKAGE_CONTACT "Kestrova <desktop@kestrovastore.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${KESTROVA_SUMMARY}")
set(CPACK_PACKAGE_DESCRIPTION
    "The Kestrova online store in a window of its own. Logins survive restarts, the
window follows the desktop's light or dark style, and the mouse's back and
forward buttons move through the visited pages.")
set(CPACK_PACKAGE_HOMEPAGE_URL ${KESTROVA_STORE_URL})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Pages run in WebKit's sandbox, which bubblewrap makes.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "bubblewrap")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
find_program(RPMBUILD rpmbuild)
if(RPMBUILD)
  list(APPEND CPACK_GENERATOR RPM)
  set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
  set(CPACK_RPM_PACKAGE_LICENSE "Proprietary")
  set(CPACK_RPM_PACKAGE_AUTOREQ ON)
  set(CPACK_RPM_PACKAGE_REQUIRES "bubblewrap")
  # Folders the system's own packages own are not claimed by this one.
  set(_shared_dirs /usr/share/applications /usr/share/metainfo /usr/share/man /usr/share/man/man1
                   /usr/share/icons /usr/share/icons/hicolor)
  foreach(size ${KESTROVA_ICON_SIZES})
    list(APPEND _shared_dirs /usr/share/icons/hicolor/${size}x${size}
                             /usr/share/icons/hicolor/${size}x${size}/apps)
  endforeach()
  set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION ${_shared_dirs})
endif()
# After the files are staged and before they are archived, the packaged program gets the
# package's code in its marker; the build tree's program keeps APP.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/packaging/set_marker.cmake CONTENT "
set(tool \"$<TARGET_FILE:set_bundle_marker>\")
if(CPACK_GENERATOR STREQUAL \"DEB\")
  set(code DEB)
elseif(CPACK_GENERATOR STREQUAL \"RPM\")
  set(code RPM)
else()
  message(FATAL_ERROR \"no package code for \${CPACK_GENERATOR}\")
endif()
file(GLOB_RECURSE programs \"\${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/${KESTROVA_EXECUTABLE}\")
if(NOT programs)
  message(FATAL_ERROR \"the staged program was not found under \${CPACK_TEMPORARY_INSTALL_DIRECTORY}\")
endif()
foreach(program \${programs})
  execute_process(COMMAND \${tool} \${program} \${code} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR \"the package marker of \${program} could not be set\")
  endif()
endforeach()
")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_BINARY_DIR}/packaging/set_marker.cmake)
include(CPack)
