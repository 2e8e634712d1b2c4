# Writes the build stamp header at build time: the library's version, and the
# build date (UTC, or SOURCE_DATE_EPOCH) with the short hash of the source
# revision ("unknown" outside a git tree). The header is replaced only when
# its text changes, so an unchanged stamp rebuilds nothing.
#   cmake -DSOURCE_DIR=... -DOUTPUT=... -DVERSION=... -P build_stamp.cmake
string(TIMESTAMP build_date "%Y-%m-%d" UTC)
execute_process(COMMAND git -C "${SOURCE_DIR}" rev-parse --short HEAD
  OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE git_result)
if(NOT git_result EQUAL 0 OR revision STREQUAL "")
  set(revision "unknown")
endif()
set(text "// Generated at build time by cmake/build_stamp.cmake.
#pragma once
#define VANTREL_NMOS_VERSION \"${VERSION}\"
#define VANTREL_NMOS_BUILD_STAMP \"${build_date}-${revision}\"
")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
endif()
if(NOT previous STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
