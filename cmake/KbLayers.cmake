# Each layer is one static library made of the folders it owns under src/,
# and one test executable made of the same folders under tests/. Sources are
# globbed so that adding a file never means editing a shared list.

# g++ 12 reports maybe-uninitialized, array-bounds, stringop-overflow and
# restrict falsely inside std::variant, std::optional and std::string once
# inlining changes (optimisation level, precompiled headers): they stay
# warnings, not errors.
set(KB_PROJECT_WARNINGS -Wall -Wextra -Wpedantic -Werror -Wno-error=maybe-uninitialized -Wno-error=array-bounds
    -Wno-error=stringop-overflow -Wno-error=restrict)

# kb_glob(<out-var> <root> <spec>...): a spec ending in "/**" takes the folder
# recursively, any other spec takes only the files directly in that folder.
# Headers are listed too, so that AUTOMOC sees a new Q_OBJECT header as soon as
# the glob picks it up, even in a build folder configured before it existed.
function(kb_glob out root)
  set(files)
  foreach(spec IN LISTS ARGN)
    if(spec MATCHES "^(.*)/\\*\\*$")
      file(GLOB_RECURSE found CONFIGURE_DEPENDS "${root}/${CMAKE_MATCH_1}/*.cpp" "${root}/${CMAKE_MATCH_1}/*.h")
    else()
      file(GLOB found CONFIGURE_DEPENDS "${root}/${spec}/*.cpp" "${root}/${spec}/*.h")
    endif()
    list(APPEND files ${found})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# The folders of each layer, shared by src/ and tests/.
set(KB_CORE_DIRS util/** data/models/** data/sample_codec/** analysis/**)
set(KB_FORMATS_DIRS shearwater/parser/** shearwater/ble/core/** analyzer/protocol/** labels sync/subsurface_git/format/**)
set(KB_STORAGE_DIRS data data/db/**)
set(KB_SERVICES_DIRS shearwater/ble analyzer/transport/** analyzer/bridge/** label_printer/** sync/cloud/** sync/attachments/** sync/subsurface_git platform/**)
set(KB_UI_DIRS ui/** labels/render/**)

# Precompiled headers: the standard library and JSON headers nearly every
# file includes, plus GoogleTest for the test programs and QtCore for the Qt
# layers. They keep a clean CI build well inside its time on two cores.
option(KB_PCH "Use precompiled headers" ON)
set(KB_PCH_STD <algorithm> <array> <chrono> <cmath> <cstdint> <functional> <limits> <map> <memory>
    <optional> <span> <stdexcept> <string> <string_view> <utility> <variant> <vector> <nlohmann/json.hpp>)

function(kb_precompile target)
  cmake_parse_arguments(P "QT;TEST" "" "" ${ARGN})
  if(NOT KB_PCH)
    return()
  endif()
  set(headers ${KB_PCH_STD})
  if(P_QT)
    list(APPEND headers <QObject> <QString> <QByteArray>)
  endif()
  if(P_TEST)
    list(APPEND headers <gtest/gtest.h> <gmock/gmock.h>)
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
