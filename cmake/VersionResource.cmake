# arden_version_resource(TARGET VERSION): gives TARGET a version resource of VERSION ("a.b.c",
# padded to four numbers). The service executable takes PROJECT_VERSION, which is also the
# installer package's ProductVersion; the upgrade tests build an older copy with a lower one.
# arden_four_part_version(VERSION OUT): OUT is VERSION's numbers as a list, padded to four, as
# a version resource and the package's File table give them.
function(arden_four_part_version version out)
  string(REPLACE "." ";" parts "${version}")
  list(LENGTH parts count)
  while(count LESS 4)
    list(APPEND parts 0)
    math(EXPR count "${count} + 1")
  endwhile()
  set(${out} ${parts} PARENT_SCOPE)
endfunction()

function(arden_version_resource target version)
  arden_four_part_version("${version}" parts)
  list(JOIN parts "," ARDEN_RC_VERSION_COMMAS)
  list(JOIN parts "." ARDEN_RC_VERSION_DOTS)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/platform/win32/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
