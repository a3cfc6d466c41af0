# Runs `vst2host validate` and checks its verdict: the exit status (zero or
# not) and a pattern the report must contain.
#   -DEXE=vst2host -DPLUGIN=file -DEXPECT_FAIL=ON|OFF -DPATTERN=regex [-DARGS=a;b]
execute_process(COMMAND ${EXE} validate ${PLUGIN} ${ARGS}
    RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE errors)
message("${report}")
if(EXPECT_FAIL AND status EQUAL 0)
    message(FATAL_ERROR "validate passed a plug-in it should have failed")
elseif(NOT EXPECT_FAIL AND NOT status EQUAL 0)
    message(FATAL_ERROR "validate failed (status ${status}): ${errors}")
endif()
if(NOT report MATCHES "${PATTERN}")
    message(FATAL_ERROR "the report does not contain /${PATTERN}/")
endif()
# The battery runs to the end whatever one check did.
if(NOT report MATCHES "\nvalidate: [0-9]+ passed")
    message(FATAL_ERROR "the report has no summary line")
endif()
