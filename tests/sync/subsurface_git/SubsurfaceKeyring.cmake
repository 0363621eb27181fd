# The Subsurface Cloud account through QtKeychain on a private session bus:
# once with gnome-keyring serving the Secret Service, once with none.
find_program(KB_DBUS_RUN_SESSION dbus-run-session)
find_program(KB_GNOME_KEYRING_DAEMON gnome-keyring-daemon)
if(TARGET kb_services_tests AND KB_DBUS_RUN_SESSION AND KB_GNOME_KEYRING_DAEMON)
  set(kb_keyring_session ${CMAKE_CURRENT_LIST_DIR}/keyring_session.sh)
  add_test(NAME SubsurfaceKeyring.SecretService
    COMMAND bash ${kb_keyring_session} secret-service $<TARGET_FILE:kb_services_tests>
            --gtest_filter=SubsurfaceKeyringSession.RoundTripsThroughTheSecretService)
  add_test(NAME SubsurfaceKeyring.NoSecretService
    COMMAND bash ${kb_keyring_session} none $<TARGET_FILE:kb_services_tests>
            --gtest_filter=SubsurfaceKeyringSession.WithoutASecretServiceSavingFailsClearlyAndWritesNothing)
  set_tests_properties(SubsurfaceKeyring.SecretService SubsurfaceKeyring.NoSecretService PROPERTIES
    LABELS kb_services ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 60 FAIL_REGULAR_EXPRESSION "SKIPPED")
endif()
