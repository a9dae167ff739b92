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
set_target_properties(${qel_programs} ${qel_system_programs} PROPERTIES INSTALL_RPATH "$ORIGIN/../${QEL_INSTALL_LIBDIR}")
install(TARGETS ${qel_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ${qel_system_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})

# The pictures' drawing program stays in the source tree.
install(DIRECTORY ${QEL_RESOURCES_DIR}/ DESTINATION ${QEL_INSTALL_DATADIR} PATTERN "*.c" EXCLUDE)
