# cmake -P: writes the WiX fragment that installs every trace-format file of TMF_DIR into the
# tracing folder. The files are named by GUIDs generated from the trace catalogue, so the list
# is made at build time. Each file's component GUID is derived from its name: the same file
# keeps its component across versions. Sources are written as $(var.TmfDir)/NAME, so the
# package records no build-machine path.
# Inputs: TMF_DIR (where the files are), OUT (the fragment to write).
file(GLOB tmf_files RELATIVE ${TMF_DIR} ${TMF_DIR}/*.tmf)
list(SORT tmf_files)
if(NOT tmf_files)
  message(FATAL_ERROR "no trace-format files in ${TMF_DIR}")
endif()
set(namespace BD6A34E7-94D9-48B7-BC65-E2A6DAE4BD02)
set(components "")
set(refs "")
set(index 0)
foreach(name IN LISTS tmf_files)
  math(EXPR index "${index} + 1")
  string(UUID guid NAMESPACE ${namespace} NAME ${name} TYPE SHA1 UPPER)
  string(APPEND components
    "      <Component Id=\"Tmf${index}\" Guid=\"${guid}\" Win64=\"yes\">\n"
    "        <File Id=\"Tmf${index}\" Name=\"${name}\" Source=\"$(var.TmfDir)/${name}\" KeyPath=\"yes\" />\n"
    "      </Component>\n")
  string(APPEND refs "      <ComponentRef Id=\"Tmf${index}\" />\n")
endforeach()
set(text "<?xml version=\"1.0\" encoding=\"utf-8\"?>
<!-- Generated at build time from the trace-format files; do not edit. -->
<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">
  <Fragment>
    <DirectoryRef Id=\"TRACINGDIR\">
${components}    </DirectoryRef>
    <ComponentGroup Id=\"TraceFormatFiles\">
${refs}    </ComponentGroup>
  </Fragment>
</Wix>
")
# Rewritten only when the list changes, so an unchanged list does not rebuild the package.
file(WRITE ${OUT}.tmp "${text}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
