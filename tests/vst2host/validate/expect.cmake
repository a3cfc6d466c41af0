# Runs `vst2host ARGS...` and checks what it did: the exit status, a pattern
# standard output must contain, and optionally a pattern standard error must
# contain and one that neither stream may contain.
#   -DEXE=vst2host -DARGS=validate;plugin;... -DSTATUS=n [-DREPORT=regex]
#   [-DERRORS=regex] [-DABSENT=regex]
execute_process(COMMAND ${EXE} ${ARGS}
    RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE errors)
message("${report}")
if(NOT status EQUAL STATUS)
    message(FATAL_ERROR "exit status ${status}, expected ${STATUS}; standard error: ${errors}")
endif()
if(REPORT AND NOT report MATCHES "${REPORT}")
    message(FATAL_ERROR "the report does not contain /${REPORT}/")
endif()
if(ERRORS AND NOT errors MATCHES "${ERRORS}")
    message(FATAL_ERROR "standard error does not contain /${ERRORS}/: ${errors}")
endif()
if(ABSENT AND "${report}${errors}" MATCHES "${ABSENT}")
    message(FATAL_ERROR "the output contains /${ABSENT}/: ${errors}")
endif()
# A battery that ran goes to the end whatever one check did.
if(report MATCHES "^(PASS|WARN|FAIL|SKIP) " AND NOT report MATCHES "\nvalidate: [0-9]+ passed")
    message(FATAL_ERROR "the report has no summary line")
endif()
