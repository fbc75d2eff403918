# Repairs the damaged copy of the sample into a new directory (changes made, the copy
# checking with no error: status 1), shows the change log, then checks the repaired
# copy (status 0; the sample's locked BOOK stays a warning).
#   cmake -D REPAIR=... -D CHECK=... -D DAMAGED_DIR=... -D REPAIRED_DIR=... -P repair_sample.cmake
file(REMOVE_RECURSE "${REPAIRED_DIR}")
message("== quarnel-repair library ${REPAIRED_DIR} (in ${DAMAGED_DIR})")
execute_process(COMMAND ${REPAIR} --no-progress library ${REPAIRED_DIR}
                WORKING_DIRECTORY ${DAMAGED_DIR} RESULT_VARIABLE status)
if(NOT status STREQUAL 1)
  message(FATAL_ERROR "quarnel-repair exited with ${status} on ${DAMAGED_DIR}, not 1")
endif()
message("== ${REPAIRED_DIR}/repair.log")
file(READ ${REPAIRED_DIR}/repair.log log)
message("${log}")
message("== quarnel-check library (in ${REPAIRED_DIR})")
execute_process(COMMAND ${CHECK} --no-progress library WORKING_DIRECTORY ${REPAIRED_DIR}
                RESULT_VARIABLE status)
if(NOT status STREQUAL 0)
  message(FATAL_ERROR "quarnel-check exited with ${status} on the repaired copy, not 0")
endif()
