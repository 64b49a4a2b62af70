# Install layout (GNU directories): the three programs in bin, the app library in a private
# library directory of its own (nothing else links it), data in share. The programs find the
# library relative to themselves, so an installed tree works from any prefix and keeps no
# trace of the build folder.
set(KIVO_INSTALL_PRIVATE_LIBDIR "${CMAKE_INSTALL_LIBDIR}/kivo-ai")
file(RELATIVE_PATH KIVO_BIN_TO_PRIVATE_LIBDIR
     "/${CMAKE_INSTALL_BINDIR}" "/${KIVO_INSTALL_PRIVATE_LIBDIR}")

set_target_properties(kivo-ai kivo-cli PROPERTIES
  INSTALL_RPATH "$ORIGIN/${KIVO_BIN_TO_PRIVATE_LIBDIR}")
# kivo-cli loads its audio plug-in modules from there (or from beside itself in the build).
foreach(target kivo-cli kivo_cli_commands)
  target_compile_definitions(${target} PRIVATE KIVO_CLI_PRIVATE_LIBDIR="${KIVO_BIN_TO_PRIVATE_LIBDIR}")
endforeach()
# The dev server links no library of ours; the services library needs only system libraries;
# the screens library finds the services library beside itself.
set_target_properties(kivo-devserver kivo_core PROPERTIES INSTALL_RPATH "")
set_target_properties(kivo_app kivo_cli_commands kivo_cli_voice_activity kivo_cli_desktop_audio
  PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS kivo-ai kivo-cli kivo-devserver
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(TARGETS kivo_core kivo_app kivo_cli_commands kivo_cli_voice_activity kivo_cli_desktop_audio
        LIBRARY DESTINATION ${KIVO_INSTALL_PRIVATE_LIBDIR} COMPONENT runtime)
