# cmake -DSCDOC=scdoc -DINPUT=page.1.scd -DOUTPUT=page.1 -P run_scdoc.cmake
# scdoc reads the page from standard input and writes it to standard output.
execute_process(COMMAND ${SCDOC} INPUT_FILE ${INPUT} OUTPUT_FILE ${OUTPUT}.tmp
                RESULT_VARIABLE _result ERROR_VARIABLE _error)
if(NOT _result EQUAL 0)
  file(REMOVE ${OUTPUT}.tmp)
  message(FATAL_ERROR "scdoc failed on ${INPUT}: ${_error}")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
