# Installation (cmake --install, and the Debian package CPack makes from the same
# rules): the programs, their shared libraries, the service supervisor, the
# system folder's tools (sc, reg), the setup step and the resource modules, all
# in one folder <prefix>/bin, as the runtime expects them: modules load from the
# executable's folder, the supervisor sits beside the platform library. Run
# paths are $ORIGIN only (set before the targets, in the top CMakeLists), so the
# tree runs wherever it is copied and never reaches into the build folder. The
# file "kelvo-install.ini" beside the programs marks the folder as installed:
# their logs then go to the machine's log folder, not beside them.
set(OB_INSTALL_TARGETS
  # programs
  admcli client drvctl instact logsnap vdiskclean kelvo-setup
  # services and the driver's host
  authsvc verityd KelvoNdisDriver
  # the platform: its library, the supervisor, the system folder's tools
  platform kelvo-scm kelvo-sc kelvo-reg
  # libraries and resource modules the programs load
  ui cmid pktlink verity kelvo-res)
set(OB_INSTALLED "")
foreach(target ${OB_INSTALL_TARGETS})
  if(TARGET ${target})
    list(APPEND OB_INSTALLED ${target})
  endif()
endforeach()
install(TARGETS ${OB_INSTALLED} RUNTIME DESTINATION bin LIBRARY DESTINATION bin)
file(WRITE ${CMAKE_BINARY_DIR}/install/kelvo-install.ini
  "[Install]\nProduct=Kelvo\nVersion=${PROJECT_VERSION}\n")
install(FILES ${CMAKE_BINARY_DIR}/install/kelvo-install.ini DESTINATION bin)

# The test of every program's --help and --version needs them all built.
if(TARGET programs_help_tests)
  foreach(program admcli authsvc verityd vdiskclean client drvctl instact logsnap KelvoNdisDriver kelvo-scm
          kelvo-setup kelvo-sc kelvo-reg authserver-standin rarod-standin-bin pktlink-device-standin-bin
          server-service-standin kelvo-pg-service kelvo-lab authsvc-login-client)
    if(TARGET ${program})
      add_dependencies(programs_help_tests ${program})
    endif()
  endforeach()
endif()

# The Debian package: the same tree under /opt/kelvo. The libraries the
# programs need from Debian are the package's dependencies.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvo)
set(CPACK_PACKAGE_VENDOR Orbeline)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Kelvo: administrative access control for a virtual infrastructure")
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/kelvo)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kelvo developers <kelvo@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
# The Debian packages of the libraries the installed files need (their NEEDED
# entries); vdiskclean also needs the site's virtual-disk library
# (vixDiskLib.so) in its folder, which no package provides.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libboost-filesystem1.81.0, libboost-locale1.81.0, libboost-program-options1.81.0, libcairo2, libcrypto++8, libfontconfig1, libglib2.0-0, libgssapi-krb5-2, libjpeg62-turbo, libk5crypto3, libkrb5-3, libarchive13, libmnl0, libnetfilter-queue1, libpango-1.0-0, libpangocairo-1.0-0, libpng16-16, libpq5, libpugixml1v5, libsqlite3-0, libssh-4, libssl3, libxcb-cursor0, libxcb-shm0, libxcb-xkb1, libxcb1, libxkbcommon-x11-0, libxkbcommon0, libzmq5, zlib1g")
# The programs some of them run: the driver's host sets up its packet path with
# iptables, instact deciphers with openssl.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "iptables, openssl")
include(CPack)
