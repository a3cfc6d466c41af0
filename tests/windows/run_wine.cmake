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
# No Mono or Gecko installer dialogs while the prefix is created, and no
# menu entries or file associations written for the desktop.
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=;winemenubuilder.exe=d")
# A home of its own beside the prefix: wine writes desktop files, caches and
# folder links under the home, and a test must leave the user's untouched.
set(ENV{HOME} "${PREFIX}-home")
set(ENV{XDG_CONFIG_HOME} "${PREFIX}-home/.config")
set(ENV{XDG_CACHE_HOME} "${PREFIX}-home/.cache")
set(ENV{XDG_DATA_HOME} "${PREFIX}-home/.local/share")
file(MAKE_DIRECTORY "${PREFIX}-home")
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
