# The trace catalogue is a set of *.events files, one per area of the service.
# Every event is declared once there; this collects them into one include file
# that the trace call sites, the TMF generator and the simulator's decoder share.
file(GLOB ARDEN_EVENT_FILES CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/DriverInstall/USBInstallService/diagnostics/catalogue/*.events)
list(SORT ARDEN_EVENT_FILES)
set(_inc "// Generated from diagnostics/catalogue/*.events; do not edit.\n")
foreach(f IN LISTS ARDEN_EVENT_FILES)
  string(APPEND _inc "#include \"${f}\"\n")
endforeach()
set(ARDEN_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
file(WRITE ${ARDEN_GENERATED_DIR}/TraceCatalogue.inc.tmp "${_inc}")
configure_file(${ARDEN_GENERATED_DIR}/TraceCatalogue.inc.tmp ${ARDEN_GENERATED_DIR}/TraceCatalogue.inc COPYONLY)
