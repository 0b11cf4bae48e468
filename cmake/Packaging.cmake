# Installation and the Debian package (CPack DEB): scripts/package.sh builds it.
#
#   /opt/qel-accounting/          the programs, both plug-ins, pbxsim, the HTML manuals,
#                                 the icons and the desktop launcher, read-only (root, 0755/0644)
#   /usr/bin/{Collect,Extract,pbxsim}        links to the programs
#   /etc/default/qel-accounting   the services' database (QEL_DATABASE), commented out
#   /etc/logrotate.d/qel-accounting          the rotation of Collect.log and Error.log
#   /lib/systemd/system/          qel-collector.service, qel-extract.service and .timer
#   /usr/share/applications/      the desktop entries;  /usr/share/mime/packages/ the data file type
#   /usr/share/icons/hicolor/scalable/apps/  the icons;  /usr/share/man/man1/, man5/ the manual pages
#   /var/lib/qel-accounting/      the service's data folder (0750, owned by qel-accounting
#                                 once the package's postinst has made that user)
set(QEL_PACKAGE_NAME qel-accounting)
set(QEL_INSTALL_DIR opt/${QEL_PACKAGE_NAME})
set(QEL_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)

set(program_permissions OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(file_permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

foreach(target Collect Extract pbxsim)
  if(TARGET ${target})
    install(TARGETS ${target} RUNTIME DESTINATION ${QEL_INSTALL_DIR} PERMISSIONS ${program_permissions})
    install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/usr/bin\")
      file(CREATE_LINK /${QEL_INSTALL_DIR}/${target} \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/usr/bin/${target}\" SYMBOLIC)")
  endif()
endforeach()
# The plug-ins are loaded by absolute path from the program's folder; they are not
# libraries of the system's search path.
foreach(target Fixed Csv)
  if(TARGET ${target})
    install(TARGETS ${target} LIBRARY DESTINATION ${QEL_INSTALL_DIR} PERMISSIONS ${file_permissions})
  endif()
endforeach()
# Whatever HTML help the build puts beside the programs.
install(DIRECTORY ${QEL_BIN_DIR}/ DESTINATION ${QEL_INSTALL_DIR}
        FILE_PERMISSIONS ${file_permissions} FILES_MATCHING PATTERN "*.html" PATTERN "*.css" PATTERN "*.png")
install(PROGRAMS ${QEL_PACKAGING_DIR}/qel-desktop ${QEL_PACKAGING_DIR}/qel-service DESTINATION ${QEL_INSTALL_DIR})
# The services' settings (the database) and the rotation of the logs, conffiles both.
install(FILES ${QEL_PACKAGING_DIR}/default/qel-accounting DESTINATION etc/default PERMISSIONS ${file_permissions})
install(FILES ${QEL_PACKAGING_DIR}/logrotate/qel-accounting DESTINATION etc/logrotate.d
        PERMISSIONS ${file_permissions})

foreach(icon qel-collect qel-extract)
  install(FILES ${QEL_PACKAGING_DIR}/icons/${icon}.svg DESTINATION ${QEL_INSTALL_DIR}/icons)
  install(FILES ${QEL_PACKAGING_DIR}/icons/${icon}.svg DESTINATION usr/share/icons/hicolor/scalable/apps)
endforeach()
install(FILES ${QEL_PACKAGING_DIR}/desktop/qel-collect.desktop ${QEL_PACKAGING_DIR}/desktop/qel-extract.desktop
        DESTINATION usr/share/applications)
install(FILES ${QEL_PACKAGING_DIR}/mime/qel-accounting.xml DESTINATION usr/share/mime/packages)
install(FILES ${QEL_PACKAGING_DIR}/systemd/qel-collector.service ${QEL_PACKAGING_DIR}/systemd/qel-extract.service
              ${QEL_PACKAGING_DIR}/systemd/qel-extract.timer
        DESTINATION lib/systemd/system)

# Manual pages, with the version filled in and compressed as Debian wants them.
find_program(QEL_GZIP gzip)
set(man_outputs)
foreach(page Collect Extract pbxsim)
  configure_file(${QEL_PACKAGING_DIR}/man/${page}.1 ${CMAKE_BINARY_DIR}/man/${page}.1 @ONLY)
  if(QEL_GZIP)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.1.gz
                       COMMAND ${QEL_GZIP} -9nf -k ${CMAKE_BINARY_DIR}/man/${page}.1
                       DEPENDS ${CMAKE_BINARY_DIR}/man/${page}.1 VERBATIM)
    list(APPEND man_outputs ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
    install(FILES ${CMAKE_BINARY_DIR}/man/${page}.1.gz DESTINATION usr/share/man/man1)
  else()
    install(FILES ${CMAKE_BINARY_DIR}/man/${page}.1 DESTINATION usr/share/man/man1)
  endif()
endforeach()
# Section 5: the files an administrator edits or reads (ini files, masks, data files).
file(GLOB man5_pages CONFIGURE_DEPENDS ${QEL_PACKAGING_DIR}/man/*.5)
foreach(source ${man5_pages})
  get_filename_component(page ${source} NAME)
  configure_file(${source} ${CMAKE_BINARY_DIR}/man/${page} @ONLY)
  if(QEL_GZIP)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.gz
                       COMMAND ${QEL_GZIP} -9nf -k ${CMAKE_BINARY_DIR}/man/${page}
                       DEPENDS ${CMAKE_BINARY_DIR}/man/${page} VERBATIM)
    list(APPEND man_outputs ${CMAKE_BINARY_DIR}/man/${page}.gz)
    install(FILES ${CMAKE_BINARY_DIR}/man/${page}.gz DESTINATION usr/share/man/man5)
  else()
    install(FILES ${CMAKE_BINARY_DIR}/man/${page} DESTINATION usr/share/man/man5)
  endif()
endforeach()
add_custom_target(qel_man_pages ALL DEPENDS ${man_outputs})

# Debian's copyright file and a changelog, as lintian expects them.
install(FILES ${QEL_PACKAGING_DIR}/debian/copyright DESTINATION usr/share/doc/${QEL_PACKAGE_NAME})
configure_file(${QEL_PACKAGING_DIR}/debian/changelog ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
if(QEL_GZIP)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
                     COMMAND ${QEL_GZIP} -9nf -k ${CMAKE_BINARY_DIR}/packaging/changelog
                     DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog VERBATIM)
  add_custom_target(qel_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION usr/share/doc/${QEL_PACKAGE_NAME})
endif()
install(FILES ${QEL_PACKAGING_DIR}/debian/lintian-overrides DESTINATION usr/share/lintian/overrides
        RENAME ${QEL_PACKAGE_NAME})

# The data folder of the service; postinst gives it to the service's user.
install(DIRECTORY DESTINATION var/lib/${QEL_PACKAGE_NAME}
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${QEL_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "QEL call accounting")
set(CPACK_PACKAGE_CONTACT "QEL call accounting <qel-accounting@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "call accounting for QEL telephone exchanges")
set(CPACK_PACKAGE_DESCRIPTION
    "The Collector dials QEL PBX units over TCP and stores one call record per\nfinished call; the Extractor exports the records to text files for billing.\nIncludes a systemd service for the headless Collector, a timer for the\nexport, desktop entries, the output plug-ins and the PBX unit simulator.")
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${QEL_PACKAGING_DIR}/debian/postinst ${QEL_PACKAGING_DIR}/debian/prerm ${QEL_PACKAGING_DIR}/debian/postrm
    ${QEL_PACKAGING_DIR}/debian/conffiles)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_THREADS 0)

include(CPack)
