# What an installation holds beyond the programs and modules: the licence, the settings files, man
# pages made from each program's own --help, and the Debian package of it all (./run package).

install(FILES ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/README.md DESTINATION share/doc/zov)
install(FILES ${CMAKE_SOURCE_DIR}/docs/effects.md DESTINATION share/doc/zov)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/pictures DESTINATION share/doc/zov)

# Each plug-in's demo and benchmark settings, for zovHost --settings.
file(GLOB settings_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/plugins/*/*-settings.txt)
foreach(file ${settings_files})
  get_filename_component(dir ${file} DIRECTORY)
  get_filename_component(plugin ${dir} NAME)
  install(FILES ${file} DESTINATION share/zov/${plugin})
endforeach()

# Man pages from --help, so they cannot drift from the programs. A sanitizer or cross build does not
# run its programs at build time.
find_program(ZOV_HELP2MAN help2man)
if(ZOV_HELP2MAN AND NOT CMAKE_CROSSCOMPILING AND NOT ZOV_SANITIZE AND NOT ZOV_FUZZ)
  set(man_pages)
  foreach(entry "zovHost|run FreeFrame effect plug-ins over pictures and videos"
                "zovCorvid|record a stream of frames into an AVI file"
                "zovSend|send moving test pictures or a video to zovCorvid")
    string(REPLACE "|" ";" entry ${entry})
    list(GET entry 0 program)
    list(GET entry 1 summary)
    if(NOT TARGET ${program})
      continue()
    endif()
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1.gz)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      # No display is needed: with arguments zovCorvid runs without one.
      COMMAND ${CMAKE_COMMAND} -E env DISPLAY= ${ZOV_HELP2MAN} --no-info --section=1
        --version-string=${PROJECT_VERSION} --name=${summary} --output=${CMAKE_BINARY_DIR}/man/${program}.1
        $<TARGET_FILE:${program}>
      COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/man/${program}.1
      DEPENDS ${program}
      COMMENT "Man page of ${program}")
    list(APPEND man_pages ${page})
    install(FILES ${page} DESTINATION share/man/man1)
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${man_pages})
endif()

set(CPACK_PACKAGE_NAME zov)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "zov maintainers <maintainers@zov.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "real-time video effects for FreeFrame and frei0r hosts, and a stream recorder")
set(CPACK_PACKAGE_DESCRIPTION
    "Thirteen FreeFrame 1.0 effect plug-ins, also as frei0r modules for FFmpeg, GStreamer and MLT, with zovCorvid, a recorder of frame streams into AVI files, zovHost, a command-line FreeFrame host, and zovSend, a test sender.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_LICENSE GPL-2.0-or-later)
include(CPack)
