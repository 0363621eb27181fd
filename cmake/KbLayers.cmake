# Each layer is one static library made of the folders it owns under src/,
# and one test executable made of the same folders under tests/. Sources are
# globbed so that adding a file never means editing a shared list.

# g++ 12 reports maybe-uninitialized, array-bounds, stringop-overflow and
# restrict falsely inside std::variant, std::optional and std::string once
# inlining changes (optimisation level, precompiled headers): they stay
# warnings, not errors.
# subobject-linkage flags a test fixture in an anonymous namespace once a
# unity batch includes its file instead of compiling it as the main file.
set(KB_PROJECT_WARNINGS -Wall -Wextra -Wpedantic -Werror -Wno-error=maybe-uninitialized -Wno-error=array-bounds
    -Wno-error=stringop-overflow -Wno-error=restrict -Wno-subobject-linkage)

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

# The layers, lowest first, and the folders each one owns under src/ (the
# same folders under tests/ hold its tests). Every folder is taken with all
# its subfolders, and a file belongs to the layer of the longest folder that
# holds it: data/ is kb_storage's, but data/models/ and data/sample_codec/
# are kb_core's, and a new subfolder of data/ lands in kb_storage instead of
# dropping out of the build. A file under src/ that no layer owns, other than
# the executable's own files, fails the layer check (tools/check_layers.cmake).
set(KB_LAYERS kb_core kb_formats kb_storage kb_services kb_ui)
set(KB_CORE_DIRS util data/models data/sample_codec analysis)
set(KB_FORMATS_DIRS shearwater/parser shearwater/ble/core analyzer/protocol labels sync/subsurface_git/format)
set(KB_STORAGE_DIRS data)
set(KB_SERVICES_DIRS shearwater/ble shearwater/import analyzer/transport analyzer/bridge label_printer sync/cloud sync/attachments
    sync/subsurface_git platform)
set(KB_UI_DIRS ui labels/render)
# The executable's files directly under src/.
set(KB_APP_FILES main.cpp)

# The layers each layer's sources may include (and link), besides its own.
# kb_storage reads and writes the engines' value types but no device format.
set(KB_CORE_USES)
set(KB_FORMATS_USES kb_core)
set(KB_STORAGE_USES kb_core)
set(KB_SERVICES_USES kb_core kb_formats kb_storage)
set(KB_UI_USES kb_core kb_formats kb_storage kb_services)

# kb_layer_var(<out> <layer>): the prefix of a layer's variables (KB_CORE).
function(kb_layer_var out layer)
  string(TOUPPER "${layer}" upper)
  set(${out} "${upper}" PARENT_SCOPE)
endfunction()

# kb_owner_of(<out> <path>): the layer that owns <path>, a path relative to
# src/ or tests/, or "" when no layer does. The longest owning folder wins.
function(kb_owner_of out path)
  set(owner "")
  set(owner_length -1)
  foreach(layer IN LISTS KB_LAYERS)
    kb_layer_var(var ${layer})
    foreach(dir IN LISTS ${var}_DIRS)
      string(LENGTH "${dir}/" length)
      string(SUBSTRING "${path}" 0 ${length} head)
      if(head STREQUAL "${dir}/" AND length GREATER owner_length)
        set(owner ${layer})
        set(owner_length ${length})
      endif()
    endforeach()
  endforeach()
  set(${out} "${owner}" PARENT_SCOPE)
endfunction()

# kb_layer_files(<out> <root> <layer>): the .cpp and .h files under <root>
# (src/ or tests/) that <layer> owns.
function(kb_layer_files out root layer)
  kb_layer_var(var ${layer})
  set(files)
  foreach(dir IN LISTS ${var}_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS RELATIVE "${root}" "${root}/${dir}/*.cpp" "${root}/${dir}/*.h")
    foreach(file IN LISTS found)
      kb_owner_of(owner "${file}")
      if(owner STREQUAL layer)
        list(APPEND files "${root}/${file}")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES files)
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# Precompiled headers: the standard library and JSON headers nearly every
# file includes, plus GoogleTest for the test programs and QtCore for the Qt
# layers. They keep a clean CI build well inside its time on two cores.
option(KB_PCH "Use precompiled headers" ON)
set(KB_PCH_STD <algorithm> <array> <chrono> <cmath> <cstdint> <functional> <limits> <map> <memory>
    <optional> <span> <stdexcept> <string> <string_view> <utility> <variant> <vector> <nlohmann/json.hpp>)

# Unity batches: a batch of sources compiled as one unit parses the Qt,
# QCoro and JSON headers once instead of once a file, which is most of what a
# file costs. It roughly halves the CPU time of a clean build, which is what
# a two-core CI machine without a compiler cache pays. Developers who rebuild
# single files all day can turn it off.
option(KB_UNITY "Compile sources in unity batches" ON)
set(KB_UNITY_BATCH 10 CACHE STRING "Sources per unity batch")

function(kb_unity target)
  if(KB_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KB_UNITY_BATCH})
  endif()
endfunction()

# kb_unoptimised_test(<target> <layer>): the tests of the layers above the
# engines and formats spend their time in the libraries, SQLite, Qt and
# waiting, not in their own code, so their own files are not optimised; the
# engines' and formats' tests keep the libraries' level, since templates of
# those layers run inside them.
function(kb_unoptimised_test target layer)
  if(NOT layer MATCHES "^kb_(core|formats)$")
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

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
