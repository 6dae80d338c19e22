# kelvora_add_session_test(NAME <name> COMMAND <cmd...>)
# Registers a test that runs inside its own private desktop session (throwaway HOME, D-Bus
# session bus with an unlocked gnome-keyring, Xvfb), so tests that use the credential store
# or a window never see each other's secrets, even when CTest runs them in parallel.
function(kelvora_add_session_test)
  cmake_parse_arguments(ARG "" "NAME" "COMMAND" ${ARGN})
  add_test(NAME ${ARG_NAME}
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-test-session.sh ${ARG_COMMAND})
endfunction()
