# The test backend (an HTTP server over a private PostgreSQL cluster), the
# CTest fixture that starts it once per test run and stops it afterwards,
# and the cloud client's tests that use it.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)

set(kb_backend_dir ${KB_TESTS}/services/backend)
add_executable(kb_test_backend ${kb_backend_dir}/test_backend.cpp ${kb_backend_dir}/test_backend_main.cpp
                               ${kb_backend_dir}/test_backend.h
                               ${kb_backend_dir}/test_backend_attachments.cpp ${kb_backend_dir}/test_backend_attachments.h)
# The replication stream, a part of its own.
target_sources(kb_test_backend PRIVATE ${kb_backend_dir}/test_backend_stream.cpp ${kb_backend_dir}/test_backend_stream.h)
target_compile_options(kb_test_backend PRIVATE ${KB_PROJECT_WARNINGS})
target_link_libraries(kb_test_backend PRIVATE Qt6::Network PkgConfig::LIBPQ)

set(kb_backend_state ${CMAKE_BINARY_DIR}/test_backend)
add_test(NAME TestBackend.Start
  COMMAND bash ${kb_backend_dir}/backend_fixture.sh start ${kb_backend_state} $<TARGET_FILE:kb_test_backend>
          ${kb_backend_dir}/schema.sql)
add_test(NAME TestBackend.Stop COMMAND bash ${kb_backend_dir}/backend_fixture.sh stop ${kb_backend_state})
set_tests_properties(TestBackend.Start PROPERTIES FIXTURES_SETUP kb_test_backend LABELS kb_services TIMEOUT 90)
set_tests_properties(TestBackend.Stop PROPERTIES FIXTURES_CLEANUP kb_test_backend LABELS kb_services TIMEOUT 60)

kb_glob(kb_cloud_test_sources ${KB_TESTS} sync/cloud/** sync/attachments/**)
add_executable(kb_services_cloud_tests ${kb_cloud_test_sources})
target_compile_options(kb_services_cloud_tests PRIVATE ${KB_PROJECT_WARNINGS})
target_compile_definitions(kb_services_cloud_tests PRIVATE
  KB_TEST_BACKEND_ENV_FILE="${kb_backend_state}/backend.env")
target_link_libraries(kb_services_cloud_tests PRIVATE kb_services kb_storage kb_formats kb_core kb_qt_test_support)
kb_precompile(kb_services_cloud_tests TEST QT)
kb_unity(kb_services_cloud_tests)
kb_sanitize(kb_services_cloud_tests)
kb_unoptimised_test(kb_services_cloud_tests kb_services)
kb_discover_tests(kb_services_cloud_tests TIMEOUT 120
  PROPERTIES LABELS kb_services ENVIRONMENT "QT_QPA_PLATFORM=offscreen" FIXTURES_REQUIRED kb_test_backend)
