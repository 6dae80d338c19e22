# The Debian package, built with `cpack -G DEB` in the build folder after the build:
# kelvora-desktop_<version>_amd64.deb with the program in /usr/bin, its desktop entry and
# the application icon in the hicolor theme. Depends are worked out from the program's
# shared libraries by dpkg-shlibdeps.
if(NOT TARGET kelvora-desktop)
  return()
endif()
# A program that embeds the shell's test page instead of the interface is never packaged.
if(KELVORA_EMBED_TEST_PAGE)
  message(STATUS "No package: this build embeds the shell's test page")
  return()
endif()

install(TARGETS kelvora-desktop RUNTIME DESTINATION bin)
# The interface embeds the Inter typeface, whose licence (SIL OFL 1.1) must travel with it.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/licenses/Inter-OFL.txt
        DESTINATION share/doc/kelvora-desktop)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/com.kelvora.desktop.desktop
        DESTINATION share/applications)
foreach(size IN LISTS KELVORA_ICON_SIZES)
  install(FILES ${KELVORA_ICON_THEME_DIR}/${size}x${size}/apps/${KELVORA_APP_ID}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()

# A package reaches school computers, so its program must talk to a real cloud: https, and
# not this computer's loopback (the demo build's cloud). Such a build still configures and
# builds (the demo needs it); only making a package from it is refused.
include(${CMAKE_CURRENT_LIST_DIR}/cloud_url_check.cmake)
kelvora_packageable_cloud_url("${KELVORA_CLOUD_URL}" cloud_url_problem)
if(cloud_url_problem)
  message(STATUS "No package from this build: ${cloud_url_problem}")
  set(refusal ${CMAKE_BINARY_DIR}/package_refused.cmake)
  file(WRITE ${refusal} "message(FATAL_ERROR [=[No package: ${cloud_url_problem}]=])\n")
  set(CPACK_PRE_BUILD_SCRIPTS ${refusal})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvora-desktop)
set(CPACK_PACKAGE_VERSION ${KELVORA_APP_VERSION})
set(CPACK_PACKAGE_VENDOR "Kelvora")
set(CPACK_PACKAGE_CONTACT "Kelvora Desktop maintainers <desktop@kelvora.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Secure offline school operations for authorized school teams")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Secure offline school operations for authorized school teams\n\
Kelvora Desktop lets school staff keep working when the connection drops: authorise the\n\
computer once online, then record attendance and draft scores into an encrypted local\n\
vault and synchronise with the school's Kelvora Cloud service when they choose.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The vault key lives in the Secret Service; gnome-keyring provides it on most desktops.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring")
include(CPack)
