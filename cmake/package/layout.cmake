# Run by CPack once the install rules have filled the package's tree
# (CPACK_TEMPORARY_DIRECTORY is its root, the programs are in
# <root>${CPACK_PACKAGING_INSTALL_PREFIX}/bin): adds what a Debian system expects
# of an installed program beside that tree.
set(root "${CPACK_TEMPORARY_DIRECTORY}")
set(bin "${CPACK_PACKAGING_INSTALL_PREFIX}/bin")
file(RELATIVE_PATH fromUsrBin /usr/bin "${bin}")

# The programs on PATH.
file(MAKE_DIRECTORY "${root}/usr/bin")
foreach(program IN LISTS CPACK_OB_PROGRAMS)
  if(NOT EXISTS "${root}${bin}/${program}")
    message(FATAL_ERROR "the package has no ${bin}/${program}")
  endif()
  file(CREATE_LINK "${fromUsrBin}/${program}" "${root}/usr/bin/${program}" SYMBOLIC)
endforeach()

# The supervisor's unit, the menu's entries and the client's tray at every
# desktop login.
function(ob_put source destination)
  get_filename_component(folder "${root}${destination}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  file(COPY_FILE "${source}" "${root}${destination}")
  file(CHMOD "${root}${destination}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()
ob_put("${CPACK_OB_PACKAGE_FILES}/kelvo-scm.service" /lib/systemd/system/kelvo-scm.service)
ob_put("${CPACK_OB_PACKAGE_SOURCE}/kelvo-admin.desktop" /usr/share/applications/kelvo-admin.desktop)
ob_put("${CPACK_OB_PACKAGE_SOURCE}/kelvo-client.desktop" /usr/share/applications/kelvo-client.desktop)
ob_put("${CPACK_OB_PACKAGE_SOURCE}/kelvo-client-tray.desktop" /etc/xdg/autostart/kelvo-client-tray.desktop)

# The package's own documents: its copyright and its change log.
ob_put("${CPACK_OB_PACKAGE_SOURCE}/copyright" /usr/share/doc/kelvo/copyright)
string(TIMESTAMP when "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${CPACK_OB_PACKAGE_FILES}/changelog"
  "kelvo (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
  "  * Release ${CPACK_PACKAGE_VERSION}.\n\n"
  " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${when}\n")
execute_process(COMMAND gzip -9nf "${CPACK_OB_PACKAGE_FILES}/changelog" RESULT_VARIABLE zipped)
if(NOT zipped EQUAL 0)
  message(FATAL_ERROR "gzip of the change log failed")
endif()
ob_put("${CPACK_OB_PACKAGE_FILES}/changelog.gz" /usr/share/doc/kelvo/changelog.gz)
