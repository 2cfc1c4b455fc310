# Installation (cmake --install, and the Debian package CPack makes from the same
# rules): the programs, the window programs, their shared libraries, the service
# supervisor, the system folder's tools (sc, reg), the setup step and the
# resource modules, all in one folder <prefix>/bin, as the runtime expects them:
# modules load from the executable's folder, the supervisor sits beside the
# platform library. Run paths are $ORIGIN only (set before the targets, in the
# top CMakeLists), so the tree runs wherever it is copied and never reaches into
# the build folder. The file "kelvo-install.ini" beside the programs marks the
# folder as installed: their logs then go to the machine's log folder, not
# beside them.
set(OB_INSTALL_PROGRAMS
  # programs
  admcli client drvctl instact logsnap vdiskclean kelvo-setup
  # window programs
  KelvoAdmin KelvoReportViewer KelvoForest KelvoCluster
  # services and the driver's host
  authsvc verityd KelvoNdisDriver
  # the supervisor and the system folder's tools
  kelvo-scm kelvo-sc kelvo-reg)
set(OB_INSTALL_TARGETS ${OB_INSTALL_PROGRAMS}
  # libraries
  platform ui cmid pktlink verity
  # resource modules the programs load: the common one, the console's, the
  # client's and the widget framework's
  kelvo-res KelvoAdmin-res Quillon-res libui-ob-res)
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
          KelvoAdmin KelvoReportViewer KelvoForest KelvoCluster
          kelvo-setup kelvo-sc kelvo-reg authserver-standin rarod-standin-bin pktlink-device-standin-bin
          server-service-standin kelvo-pg-service kelvo-lab authsvc-login-client)
    if(TARGET ${program})
      add_dependencies(programs_help_tests ${program})
    endif()
  endforeach()
endif()

# The Debian package: the same tree under /usr/lib/kelvo (a package keeps out of
# /opt, which is the site's), the programs on PATH through links in /usr/bin, the
# supervisor's systemd unit, desktop entries for the console and the client and
# the client's tray started at every desktop login (cmake/package/layout.cmake
# adds them to the package's tree). The binaries are stripped, their debug
# information in the package kelvo-dbgsym; the dependencies are computed from
# the binaries by dpkg-shlibdeps. After the install the setup step runs.
set(OB_PACKAGE_PREFIX /usr/lib/kelvo)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvo)
set(CPACK_PACKAGE_VENDOR Orbeline)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "administrative access control for a virtual infrastructure")
# The summary is the first line of the package's description, this the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The administrators' side of an authentication server that lets through only
the traffic of administrators who have authenticated to it with Kerberos,
their packets signed per user: the authentication client and its service,
the packet-signing driver's host and its manager, the management console and
its command-line tool, the settings wizards, the integrity checker, the log
collector, the report viewer and the service supervisor they run under.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${OB_PACKAGE_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kelvo developers <developers@kelvo.example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# The programs some of them run: the driver's host sets up its packet path with
# iptables, instact deciphers with openssl. vdiskclean also needs the site's
# virtual-disk library (vixDiskLib.so) in its folder, which no package provides.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "iptables, openssl")
set(OB_PACKAGE_FILES ${CMAKE_BINARY_DIR}/package)
foreach(script postinst prerm postrm conffiles)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/package/${script} ${OB_PACKAGE_FILES}/${script} COPYONLY)
endforeach()
# The maintainer scripts, and the files under /etc an administrator may change.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${OB_PACKAGE_FILES}/postinst ${OB_PACKAGE_FILES}/prerm ${OB_PACKAGE_FILES}/postrm
    ${OB_PACKAGE_FILES}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(OB_PKG_BIN ${OB_PACKAGE_PREFIX}/bin)
configure_file(${PROJECT_SOURCE_DIR}/cmake/package/kelvo-scm.service.in ${OB_PACKAGE_FILES}/kelvo-scm.service @ONLY)
# What the layout script reads when CPack runs it.
set(CPACK_OB_PACKAGE_SOURCE ${PROJECT_SOURCE_DIR}/cmake/package)
set(CPACK_OB_PACKAGE_FILES ${OB_PACKAGE_FILES})
set(CPACK_OB_PROGRAMS ${OB_INSTALL_PROGRAMS})
list(TRANSFORM CPACK_OB_PROGRAMS REPLACE "^kelvo-(sc|reg)$" "\\1")
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package/layout.cmake)
include(CPack)
