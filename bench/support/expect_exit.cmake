# Runs PROGRAM with the ;-separated ARGS and fails unless it exits with EXIT_CODE and its output
# (standard output and error together) matches OUTPUT.
#   cmake -DPROGRAM=... -DARGS=... -DEXIT_CODE=1 -DOUTPUT=regex -P expect_exit.cmake
execute_process(COMMAND ${PROGRAM} ${ARGS} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT code STREQUAL EXIT_CODE)
  message(FATAL_ERROR "${PROGRAM} exited with ${code}, not ${EXIT_CODE}:\n${out}")
endif()
if(NOT out MATCHES "${OUTPUT}")
  message(FATAL_ERROR "the output of ${PROGRAM} does not match \"${OUTPUT}\":\n${out}")
endif()
message("${out}")
