# The event log's message file: compiled once by the message compiler; arden_event_messages(TARGET)
# links its message table into TARGET as a resource. The installer registers the installed
# executable itself as the event source's EventMessageFile.
find_program(ARDEN_WINDMC NAMES ${TOOLCHAIN_PREFIX}-windmc x86_64-w64-mingw32-windmc windmc REQUIRED)
set(ARDEN_EVENT_MC ${PROJECT_SOURCE_DIR}/DriverInstall/USBInstallService/diagnostics/EventMessages.mc)
set(ARDEN_EVENT_MC_DIR ${CMAKE_BINARY_DIR}/event_messages)
add_custom_command(
  OUTPUT ${ARDEN_EVENT_MC_DIR}/EventMessages.rc ${ARDEN_EVENT_MC_DIR}/MSG00409.bin ${ARDEN_EVENT_MC_DIR}/EventMessages.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ARDEN_EVENT_MC_DIR}
  COMMAND ${ARDEN_WINDMC} -h ${ARDEN_EVENT_MC_DIR} -r ${ARDEN_EVENT_MC_DIR} ${ARDEN_EVENT_MC}
  DEPENDS ${ARDEN_EVENT_MC}
  COMMENT "Compiling the event log's message file")
add_custom_target(event_messages DEPENDS ${ARDEN_EVENT_MC_DIR}/EventMessages.rc ${ARDEN_EVENT_MC_DIR}/MSG00409.bin)

function(arden_event_messages target)
  set(rc ${ARDEN_EVENT_MC_DIR}/EventMessages.rc)
  set_source_files_properties(${rc} PROPERTIES GENERATED TRUE INCLUDE_DIRECTORIES ${ARDEN_EVENT_MC_DIR}
                              OBJECT_DEPENDS ${ARDEN_EVENT_MC_DIR}/MSG00409.bin)
  target_sources(${target} PRIVATE ${rc})
  add_dependencies(${target} event_messages)
endfunction()
