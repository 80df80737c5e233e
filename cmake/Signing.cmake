# Authenticode signing with osslsigncode (Debian: osslsigncode), of the service executable and
# then of each installer package. The certificate is the release's when the environment gives
# one at build time (see cmake/sign.sh and the README); otherwise the build signs with a test
# certificate of its own, made once below with openssl, and says so on every signature.
# The test certificate's key is encrypted with a password the build draws at random beside
# it: no key and no password is part of the source tree.
find_program(ARDEN_OSSLSIGNCODE osslsigncode REQUIRED)
find_program(ARDEN_OPENSSL openssl REQUIRED)
set(ARDEN_SIGNING_DIR ${CMAKE_BINARY_DIR}/signing)
set(ARDEN_SIGN_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/sign.sh)
set(ARDEN_SIGNING_TEST_CERT ${ARDEN_SIGNING_DIR}/test-certificate.pem)
add_custom_command(
  OUTPUT ${ARDEN_SIGNING_TEST_CERT}
  COMMAND env OPENSSL=${ARDEN_OPENSSL} ${ARDEN_SIGN_SCRIPT} make-test-certificate ${ARDEN_SIGNING_DIR}
  COMMENT "Making the test code-signing certificate (for builds given no release certificate)"
  VERBATIM)
add_custom_target(signing_test_certificate DEPENDS ${ARDEN_SIGNING_TEST_CERT})

# The command that signs FILE in place; for add_custom_command's COMMAND.
set(ARDEN_SIGN_COMMAND env OSSLSIGNCODE=${ARDEN_OSSLSIGNCODE} ${ARDEN_SIGN_SCRIPT} sign ${ARDEN_SIGNING_DIR})

# arden_sign_executable(TARGET): TARGET's file is signed each time it is linked, and it is
# linked again when the test certificate or the signing script changes, so its signature is
# always the current certificate's. (The test certificate is made once per build folder.)
function(arden_sign_executable target)
  add_dependencies(${target} signing_test_certificate)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${ARDEN_SIGNING_TEST_CERT} ${ARDEN_SIGN_SCRIPT})
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND ${ARDEN_SIGN_COMMAND} $<TARGET_FILE:${target}>
                     VERBATIM)
endfunction()
