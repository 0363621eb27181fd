# The Sync tab against the test backend (sign-in, sign-out, live status) and
# its Subsurface block against the loopback git server: a program of its own,
# so that only it waits for the backend fixture.
kb_glob(kb_ui_backend_test_sources ${KB_TESTS} ui/settings/backend)
add_executable(kb_ui_backend_tests ${kb_ui_backend_test_sources}
  ${KB_TESTS}/sync/cloud/test_backend_lane.cpp ${KB_TESTS}/sync/cloud/test_backend_lane.h)
target_compile_options(kb_ui_backend_tests PRIVATE ${KB_PROJECT_WARNINGS})
target_compile_definitions(kb_ui_backend_tests PRIVATE
  KB_TEST_BACKEND_ENV_FILE="${kb_backend_state}/backend.env")
target_link_libraries(kb_ui_backend_tests PRIVATE kb_ui kb_services kb_storage kb_formats kb_core kb_qt_test_support)
kb_precompile(kb_ui_backend_tests TEST QT)
kb_unity(kb_ui_backend_tests)
kb_unoptimised_test(kb_ui_backend_tests kb_ui)
kb_discover_tests(kb_ui_backend_tests TIMEOUT 120 FULL_UNWIND "^SyncTabBackend$"
  PROPERTIES LABELS kb_ui ENVIRONMENT "QT_QPA_PLATFORM=offscreen" FIXTURES_REQUIRED kb_test_backend)
