# Runs quarnel-check on the sample database (it must check clean: status 0) and on its
# damaged copy (errors: status 1), showing both reports.
#   cmake -D CHECK=... -D SAMPLE_DIR=... -D DAMAGED_DIR=... -P check_sample.cmake
foreach(run "${SAMPLE_DIR};0" "${DAMAGED_DIR};1")
  list(GET run 0 dir)
  list(GET run 1 want)
  message("== quarnel-check library (in ${dir})")
  execute_process(COMMAND ${CHECK} --no-progress library WORKING_DIRECTORY ${dir} RESULT_VARIABLE status)
  if(NOT status STREQUAL want)
    message(FATAL_ERROR "quarnel-check exited with ${status} on ${dir}, not ${want}")
  endif()
endforeach()
