# Compares one face's report with each of the others' (compare_reports
# --faces), and fails if any pair differs.
#
#   cmake -DCOMPARE=<fernquill_compare_reports> -DFIRST=<report> -DOTHERS=<report;...> -P compare_faces.cmake
foreach(var COMPARE FIRST OTHERS)
    if(NOT ${var})
        message(FATAL_ERROR "compare_faces.cmake: -D${var}= is required")
    endif()
endforeach()
set(failed "")
foreach(other IN LISTS OTHERS)
    execute_process(COMMAND "${COMPARE}" --faces "${FIRST}" "${other}" RESULT_VARIABLE rc)
    if(NOT rc STREQUAL "0")
        list(APPEND failed "${other}")
    endif()
endforeach()
if(failed)
    message(FATAL_ERROR "differs from ${FIRST}: ${failed}")
endif()
