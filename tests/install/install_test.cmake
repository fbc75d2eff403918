# Install test, run by CTest as a script:
#   cmake -D BUILD_DIR=... -D PREFIX=... -D SAMPLE_DIR=... -D COMPLETION_TEST=... -P install_test.cmake
# Installs the build into the scratch prefix PREFIX and checks that each tool's binary,
# man page and bash completion land where they belong, that the installed tools work on
# the sample database, that the installed man pages render without warnings, and that
# the installed completions complete.

function(fail what)
  file(REMOVE_RECURSE "${PREFIX}")
  message(FATAL_ERROR "${what}")
endfunction()

# The installed man page of `tool` renders without a groff warning (where groff is).
find_program(GROFF groff)
function(expect_renders tool)
  if(GROFF)
    execute_process(
      COMMAND "${GROFF}" -ww -man -Tutf8 "${PREFIX}/share/man/man1/${tool}.1"
      RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
    if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
      fail("groff warns about the installed man page of ${tool}:\n${err}")
    endif()
  endif()
endfunction()

file(REMOVE_RECURSE "${PREFIX}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  fail("cmake --install failed (${rc}):\n${out}${err}")
endif()

foreach(tool quarnel quarnel-check quarnel-export quarnel-repair quarnel-diff quarnel-browse)
  foreach(f bin/${tool} share/man/man1/${tool}.1 share/bash-completion/completions/${tool})
    if(NOT EXISTS "${PREFIX}/${f}")
      fail("not installed: ${PREFIX}/${f}")
    endif()
  endforeach()
endforeach()

# The installed binary dumps the sample database, found through the three path
# variables from a directory of its own.
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env TZ=UTC "DBDPATH=${SAMPLE_DIR}" "DBFPATH=${SAMPLE_DIR}"
          "CTBPATH=${SAMPLE_DIR}" "${PREFIX}/bin/quarnel" library library.d01
  WORKING_DIRECTORY "${PREFIX}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  fail("installed quarnel exited with ${rc}:\n${err}")
endif()
set(banner "Ombrix Version 3.20\nData File Dump Utility\nCopyright (c) 2026 The Ombrix Authors. MIT License.\n")
set(dashes "------------------------------------------------------------------------")
# library.d01: 1024-byte pages of five 188-byte slots (the longest record, BOOK, is
# 188 bytes), 28 slots in use, slot 27 deleted last, initialised 2026-01-05 09:00 UTC.
# Slot 1 lies after page zero and the page's 4 bytes: 1024 + 4 = 0x404.
set(report_start "${banner}\n\n${dashes}
DATA FILE     : library.d01
DATABASE      : library
INITIALIZED   : Mon Jan  5 09:00:00 2026
TIMESTAMP     : 214
PAGE SIZE     : 1024
SLOT SIZE     : 188
SLOTS PER PAGE: 5
NEXT SLOT     : 29 (0000001d)
DELETE CHAIN  : 27 (0000001b)
${dashes}


SLOT: 1               ADDR: 404H    TYPE: SYSTEM
")
string(FIND "${out}" "${report_start}" at)
if(NOT at EQUAL 0)
  string(SUBSTRING "${out}" 0 1200 head)
  fail("installed quarnel's report does not start with the page-zero report:\n${head}")
endif()
if(NOT err STREQUAL "${banner}\n")
  fail("installed quarnel wrote more than the banner on standard error:\n${err}")
endif()

expect_renders(quarnel)

# The installed completion completes options, database and data file names.
execute_process(
  COMMAND bash "${COMPLETION_TEST}" "${PREFIX}/share/bash-completion/completions/quarnel"
          "${PREFIX}/bin" "${SAMPLE_DIR}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  fail("the installed bash completion failed:\n${out}${err}")
endif()

# quarnel-export exports the sample, its man page renders and its completion completes.
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env "DBDPATH=${SAMPLE_DIR}" "DBFPATH=${SAMPLE_DIR}"
          "${PREFIX}/bin/quarnel-export" --slots=1 library library.d01
  WORKING_DIRECTORY "${PREFIX}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
# Slot 1 of library.d01: the system record, owner of the three branches (slots 2 to 4).
set(want "{\"file\":\"library.d01\",\"slot\":1,\"offset\":1028,\"type\":\"SYSTEM\",\"type_number\":0,\"deleted\":false,\"locked\":false,\"address\":{\"file\":0,\"slot\":1},\"keys\":[],\"sets\":[{\"set\":\"BRANCHES\",\"count\":3,\"first\":{\"file\":0,\"slot\":2},\"last\":{\"file\":0,\"slot\":4}}],\"members\":[],\"fields\":{}}\n")
if(NOT rc EQUAL 0 OR NOT err STREQUAL "" OR NOT out STREQUAL want)
  fail("installed quarnel-export exited with ${rc}:\n${err}\nits output:\n${out}")
endif()
expect_renders(quarnel-export)
get_filename_component(install_tests "${COMPLETION_TEST}" DIRECTORY)
execute_process(
  COMMAND bash "${install_tests}/export_completion_test.sh"
          "${PREFIX}/share/bash-completion/completions/quarnel-export" "${PREFIX}/bin" "${SAMPLE_DIR}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  fail("the installed bash completion of quarnel-export failed:\n${out}${err}")
endif()

# The installed quarnel-check checks the sample database clean (its one locked slot a
# warning), its man page renders without warnings and its completion completes.
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env "DBDPATH=${SAMPLE_DIR}" "DBFPATH=${SAMPLE_DIR}"
          "${PREFIX}/bin/quarnel-check" -q library
  WORKING_DIRECTORY "${PREFIX}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
# Slot 10 of library.d01 is the sample's locked BOOK.
set(want "library.d01:10: warning: BOOK: the record lock bit is set (a record left locked) [slot-locked]\n")
if(NOT rc EQUAL 0 OR NOT out STREQUAL want OR NOT err STREQUAL "")
  fail("installed quarnel-check on the sample: status ${rc}\n${out}${err}")
endif()
expect_renders(quarnel-check)
execute_process(
  COMMAND bash "${COMPLETION_TEST}" "${PREFIX}/share/bash-completion/completions/quarnel"
          "${PREFIX}/bin" "${SAMPLE_DIR}" "${PREFIX}/share/bash-completion/completions/quarnel-check"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  fail("the installed bash completion of quarnel-check failed:\n${out}${err}")
endif()

# The installed quarnel-repair copies the sample into a new directory unchanged (its
# one locked slot left alone: exit 0), refuses the sample's own directory, its man page
# renders and its completion completes.
file(REMOVE_RECURSE "${PREFIX}/repaired")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env "DBDPATH=${SAMPLE_DIR}" "DBFPATH=${SAMPLE_DIR}"
          "${PREFIX}/bin/quarnel-repair" -q library "${PREFIX}/repaired"
  WORKING_DIRECTORY "${PREFIX}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "" OR NOT err STREQUAL "")
  fail("installed quarnel-repair on the sample: status ${rc}\n${out}${err}")
endif()
foreach(f library.dbd library.d01 library.d02)
  file(SHA256 "${SAMPLE_DIR}/${f}" want)
  file(SHA256 "${PREFIX}/repaired/${f}" got)
  if(NOT want STREQUAL got)
    fail("installed quarnel-repair changed ${f} of a sample that needed no change")
  endif()
endforeach()
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env "DBDPATH=${SAMPLE_DIR}" "DBFPATH=${SAMPLE_DIR}"
          "${PREFIX}/bin/quarnel-repair" library "${SAMPLE_DIR}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 2 OR NOT err MATCHES "is the directory of")
  fail("installed quarnel-repair did not refuse the sample's own directory: ${rc}\n${err}")
endif()
expect_renders(quarnel-repair)
execute_process(
  COMMAND bash "${install_tests}/repair_completion_test.sh"
          "${PREFIX}/share/bash-completion/completions/quarnel-repair" "${PREFIX}/bin" "${SAMPLE_DIR}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  fail("the installed bash completion of quarnel-repair failed:\n${out}${err}")
endif()

# The installed quarnel-diff finds the repair's unchanged copy equal to the sample.
execute_process(
  COMMAND "${PREFIX}/bin/quarnel-diff" library "${SAMPLE_DIR}" "${PREFIX}/repaired"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "summary of library: 0 differences\n")
  fail("installed quarnel-diff on the sample and its copy: status ${rc}\n${out}${err}")
endif()
expect_renders(quarnel-diff)
execute_process(
  COMMAND bash "${install_tests}/diff_completion_test.sh"
          "${PREFIX}/share/bash-completion/completions/quarnel-diff" "${PREFIX}/bin" "${SAMPLE_DIR}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  fail("the installed bash completion of quarnel-diff failed:\n${out}${err}")
endif()

# The installed quarnel-browse runs (its serving is tested from the build tree).
execute_process(
  COMMAND "${PREFIX}/bin/quarnel-browse" --version
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^quarnel-browse \\(Ombrix ")
  fail("installed quarnel-browse --version: status ${rc}\n${out}${err}")
endif()
expect_renders(quarnel-browse)
execute_process(
  COMMAND bash "${install_tests}/browse_completion_test.sh"
          "${PREFIX}/share/bash-completion/completions/quarnel-browse" "${PREFIX}/bin" "${SAMPLE_DIR}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  fail("the installed bash completion of quarnel-browse failed:\n${out}${err}")
endif()

file(REMOVE_RECURSE "${PREFIX}")
