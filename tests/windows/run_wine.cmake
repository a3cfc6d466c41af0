# Runs the Windows test host under wine in a private prefix, through one
# face's module, and stops that prefix's wineserver afterwards, whatever the
# outcome.
#
#   cmake -DWINE=<wine64> -DWINESERVER=<wineserver> -DPREFIX=<dir> -DHOST=<.exe>
#         -DFACE=<vst2|clap|vst3> -DPLUGIN=<module> -DREPORT=<report.txt> -P run_wine.cmake
#
# The first run creates the prefix, which takes a while; later runs reuse it.
foreach(var WINE WINESERVER PREFIX HOST FACE PLUGIN REPORT)
    if(NOT ${var})
        message(FATAL_ERROR "run_wine.cmake: -D${var}= is required")
    endif()
endforeach()

set(ENV{WINEPREFIX} "${PREFIX}")
set(ENV{WINEARCH} "win64")
set(ENV{WINEDEBUG} "-all")
# No Mono or Gecko installer dialogs while the prefix is created.
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
unset(ENV{DISPLAY})

file(MAKE_DIRECTORY "${PREFIX}")
file(REMOVE "${REPORT}")  # never compare a report left by an earlier run

# wine maps the Unix root to drive Z:.
execute_process(
    COMMAND "${WINE}" "Z:${HOST}" "${FACE}" "Z:${PLUGIN}" "Z:${REPORT}"
    RESULT_VARIABLE rc
    TIMEOUT 300)
execute_process(COMMAND "${WINESERVER}" -k RESULT_VARIABLE ignored OUTPUT_QUIET ERROR_QUIET)
execute_process(COMMAND "${WINESERVER}" -w RESULT_VARIABLE ignored OUTPUT_QUIET ERROR_QUIET TIMEOUT 30)

if(NOT rc STREQUAL "0")
    message(FATAL_ERROR "the Windows test host under wine ended with: ${rc}")
endif()
if(NOT EXISTS "${REPORT}")
    message(FATAL_ERROR "the Windows test host wrote no report")
endif()
