# The install layout (cmake --install BUILD --prefix P): the two programs and the tools in P/bin
# (the daemon in P/sbin), the private libraries in P/lib/qel and the resources in P/share/qel.
# Runpaths are relative, so the installed tree runs wherever it is moved; the programs find
# share/qel beside their own folder.
set(QEL_INSTALL_LIBDIR lib/qel)
set(QEL_INSTALL_DATADIR share/qel)

get_property(qel_private_libraries GLOBAL PROPERTY QEL_PRIVATE_LIBRARIES)
# The tools' own shared library is made outside qel_library.
if(TARGET qel_record_json)
  list(APPEND qel_private_libraries qel_record_json)
endif()
# Each library finds the others beside itself: a runpath only serves its own object's needs.
set_target_properties(${qel_private_libraries} PROPERTIES INSTALL_RPATH "${QEL_LIBRARY_RUNPATH}"
                                                          BUILD_WITH_INSTALL_RPATH ON)
install(TARGETS ${qel_private_libraries} LIBRARY DESTINATION ${QEL_INSTALL_LIBDIR})

set(qel_programs "")
set(qel_system_programs "")
foreach(program QelNotificationCenter qel-notification-peer qel-archive qel-codesign qel-daemon-client qel-scan)
  if(TARGET ${program})
    list(APPEND qel_programs ${program})
  endif()
endforeach()
if(TARGET QelDaemon)
  list(APPEND qel_system_programs QelDaemon)
endif()
# A program's build runpath names the build's library folder and install rewrites it in place. The
# room for the rewrite is made inside that one entry ("/." steps), not with the empty entry CMake
# appends for it, which the loader takes for the working folder: so CMake is told to build with
# the runpath it would install, and install sets the relative one itself.
set(qel_program_runpath "$ORIGIN/../${QEL_INSTALL_LIBDIR}")
set(qel_program_build_runpath "${PROJECT_BINARY_DIR}/lib")
string(LENGTH "${qel_program_runpath}" qel_needed)
string(LENGTH "${qel_program_build_runpath}" qel_length)
while(qel_length LESS qel_needed)
  string(APPEND qel_program_build_runpath "/.")
  string(LENGTH "${qel_program_build_runpath}" qel_length)
endwhile()
set_target_properties(${qel_programs} ${qel_system_programs} PROPERTIES BUILD_WITH_INSTALL_RPATH ON
                                                                        INSTALL_RPATH "${qel_program_build_runpath}")
install(TARGETS ${qel_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ${qel_system_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
foreach(program ${qel_programs} ${qel_system_programs})
  if(program IN_LIST qel_system_programs)
    set(folder ${CMAKE_INSTALL_SBINDIR})
  else()
    set(folder ${CMAKE_INSTALL_BINDIR})
  endif()
  install(CODE "file(RPATH_SET FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${folder}/$<TARGET_FILE_NAME:${program}>\"
                         NEW_RPATH \"${qel_program_runpath}\")")
endforeach()

# The pictures' drawing program stays in the source tree.
install(DIRECTORY ${QEL_RESOURCES_DIR}/ DESTINATION ${QEL_INSTALL_DATADIR} PATTERN "*.c" EXCLUDE)
