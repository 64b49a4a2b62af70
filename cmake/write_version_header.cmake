# Writes the version header for the three programs: the project version and, in a git
# checkout, the revision it was built from ("-dirty" when tracked files differ from it).
# Run at every build; the file is rewritten only when its text changes, so an unchanged
# revision recompiles nothing.
#   cmake -DKIVO_SOURCE_DIR=... -DKIVO_VERSION=... -DKIVO_OUTPUT=... -P write_version_header.cmake
set(revision "")
find_program(GIT_EXECUTABLE git)
if(GIT_EXECUTABLE AND EXISTS "${KIVO_SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${KIVO_SOURCE_DIR}" rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE git_result ERROR_QUIET)
  if(NOT git_result EQUAL 0)
    set(revision "")
  else()
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${KIVO_SOURCE_DIR}" status --porcelain
                            --untracked-files=no
                    OUTPUT_VARIABLE changes OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT changes STREQUAL "")
      string(APPEND revision "-dirty")
    endif()
  endif()
endif()

if(revision STREQUAL "")
  set(text "${KIVO_VERSION}")
else()
  set(text "${KIVO_VERSION} (git ${revision})")
endif()

set(content "#pragma once

// Generated at build time from the project version and the checkout's revision.
namespace kivo::build_version {
inline constexpr const char* kVersion = \"${KIVO_VERSION}\";
// Empty when built outside a git checkout (a source tarball, a package build).
inline constexpr const char* kRevision = \"${revision}\";
// What --version prints after the program's name.
inline constexpr const char* kVersionText = \"${text}\";
}  // namespace kivo::build_version
")

set(old "")
if(EXISTS "${KIVO_OUTPUT}")
  file(READ "${KIVO_OUTPUT}" old)
endif()
if(NOT old STREQUAL content)
  file(WRITE "${KIVO_OUTPUT}" "${content}")
endif()
