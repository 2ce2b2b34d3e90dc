# Installation and the Debian package (CPack DEB). scripts/package.sh makes the product build:
# self-update off (the package manager updates the program), then `cpack` in its build folder.
#
#   /usr/bin/zorvane                                    the host; its pages are stored inside it
#   /usr/share/applications/app.zorvane.desktop.desktop desktop entry, zorvane: link handler
#   /usr/share/metainfo/app.zorvane.desktop.metainfo.xml
#   /usr/share/icons/hicolor/<n>x<n>/apps/zorvane.png
#
# Only the program is installed: test and benchmark programs never are. The icon cache and the
# desktop database are refreshed by the triggers of the packages that own them.
include(GNUInstallDirs)

set(ZORVANE_DESKTOP_ID app.zorvane.desktop)
set(ZORVANE_DESKTOP_DIR ${CMAKE_SOURCE_DIR}/src/app/desktop)
set(ZORVANE_ICON_SOURCES ${CMAKE_SOURCE_DIR}/src/app/icons/icon-32.png ${CMAKE_SOURCE_DIR}/src/app/icons/icon-128.png)
set(ZORVANE_ICON_SIZES 16 22 24 32 48 64 128)

install(TARGETS zorvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${ZORVANE_DESKTOP_DIR}/${ZORVANE_DESKTOP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${ZORVANE_DESKTOP_DIR}/${ZORVANE_DESKTOP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Theme icons, scaled down at build time from the smallest source that is at least as large.
add_executable(icon_scale tools/icon_scale.cpp)
target_link_libraries(icon_scale PRIVATE Qt6::Gui)
set(icon_outputs)
foreach(size IN LISTS ZORVANE_ICON_SIZES)
  if(size LESS_EQUAL 32)
    list(GET ZORVANE_ICON_SOURCES 0 source)
  else()
    list(GET ZORVANE_ICON_SOURCES 1 source)
  endif()
  set(output ${CMAKE_BINARY_DIR}/icons/${size}x${size}/zorvane.png)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
    COMMAND icon_scale ${source} ${size} ${output}
    DEPENDS icon_scale ${source}
    COMMENT "Icon ${size}x${size}")
  list(APPEND icon_outputs ${output})
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(zorvane_icons ALL DEPENDS ${icon_outputs})

# `cpack` installs what is already built; scripts/package.sh builds the two targets it needs.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zorvane)
set(CPACK_PACKAGE_VENDOR ZORVANE)
set(CPACK_PACKAGE_CONTACT "ZORVANE developers <dev@zorvane.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop messenger and voice client")
set(CPACK_PACKAGE_DESCRIPTION "Chats one to one and in groups, community servers with text and voice \
channels, broadcast channels, contacts, voice and video calls, screen sharing and music.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://zorvane.app)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Libraries the program links (and the engine's helper process, which its library's shlibs name) come
# from dpkg-shlibdeps; what it loads at run time is named here: the X11 platform plugin and the
# GStreamer elements of the screen-share sender.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-nice")
include(CPack)
