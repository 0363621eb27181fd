#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test with CTest.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$root/tools/install-deps.sh"
# Optimised enough for the engines' tests, with assertions on and without
# debug information, which would double the build time of a clean CI run.
# The layers below the screens and their tests are built with AddressSanitizer
# and UndefinedBehaviorSanitizer, so this one build and run also checks them.
"$root/tools/build.sh" "$root/build/check" Release -DCMAKE_CXX_FLAGS_RELEASE=-O1 -DKB_SANITIZE_BELOW_UI=ON
cd "$root/build/check"
# Leaks fail the test that made them; the Qt layers' test programs name the
# few known leaks of the libraries they call (tests/support/qt/qt_test_main.cpp).
# intercept_tls_get_addr=0: the sanitizer runtime of GCC 13 and older can take
# a malloc'd dynamic TLS block for an old glibc's header in its __tls_get_addr
# interceptor and read past it, so the leak checker's tracer crashes at the
# exit of a test that passed. Turning the interceptor off hides no leak.
export QT_QPA_PLATFORM=offscreen UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" ASAN_OPTIONS="detect_leaks=1:intercept_tls_get_addr=0"
ctest --output-on-failure -j "${KB_TEST_JOBS:-$(( $(nproc) + 2 ))}" "$@"
