# Checks a Windows module's tables: it must load on any Windows as it is, and
# a host must find exactly its format's entry names.
#
#   cmake -DOBJDUMP=<x86_64-w64-mingw32-objdump> [-DNM=<...-nm>] -DDLL=<module>
#         -DEXPORTS=<name;...> [-DALIASES=ON] -P check_dll.cmake
#
# Imports: only DLLs every Windows has (KERNEL32 and the system msvcrt); a
# libstdc++, libgcc or libwinpthread DLL would mean the C++ runtime was not
# linked in statically, and the plug-in would fail to load on users' systems.
# Exports: exactly EXPORTS; with ALIASES, all of them at one address (the
# VST 2.4 DLL's `main` is VSTPluginMain itself).
foreach(var OBJDUMP DLL EXPORTS)
    if(NOT ${var})
        message(FATAL_ERROR "check_dll.cmake: -D${var}= is required")
    endif()
endforeach()
if(NOT EXISTS "${DLL}")
    message(FATAL_ERROR "${DLL} does not exist: was the Windows build skipped?")
endif()

execute_process(COMMAND "${OBJDUMP}" -p "${DLL}" OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p failed (${rc})")
endif()

set(failures "")
if(NOT dump MATCHES "file format pei-x86-64")
    list(APPEND failures "not a PE32+ x86-64 image")
endif()
string(REGEX MATCH "AddressOfEntryPoint[ \t]+([0-9a-fA-F]+)" _ "${dump}")
set(entry_point "${CMAKE_MATCH_1}")  # the next MATCHES would clear it
if(entry_point STREQUAL "" OR entry_point MATCHES "^0+$")
    list(APPEND failures "no DLL entry point (DllMain is never called)")
endif()

# --- imports
string(REGEX MATCHALL "DLL Name: [^\n]+" import_lines "${dump}")
set(imports "")
foreach(line IN LISTS import_lines)
    string(REGEX REPLACE "^DLL Name: " "" name "${line}")
    string(STRIP "${name}" name)
    list(APPEND imports "${name}")
    string(TOLOWER "${name}" lower)
    if(lower MATCHES "libstdc|libgcc|winpthread|libssp|libatomic")
        list(APPEND failures "imports ${name}: the MinGW runtime must be linked in statically")
    elseif(NOT lower MATCHES "^(kernel32|msvcrt)\\.dll$")
        list(APPEND failures "imports ${name}, which is not a system DLL every Windows has")
    endif()
endforeach()
if(NOT imports)
    list(APPEND failures "no import table found")
endif()

# --- exports
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" at)
set(exports "")
if(at GREATER -1)
    string(SUBSTRING "${dump}" ${at} -1 tail)
    string(REGEX MATCHALL "\n[ \t]+\\[[ 0-9]+\\] [^\n]+" export_lines "${tail}")
    foreach(line IN LISTS export_lines)
        string(REGEX REPLACE "^\n[ \t]+\\[[ 0-9]+\\] " "" name "${line}")
        string(STRIP "${name}" name)
        list(APPEND exports "${name}")
    endforeach()
endif()
list(SORT exports)
set(wanted ${EXPORTS})
list(SORT wanted)
if(NOT exports STREQUAL wanted)
    list(APPEND failures "exports are [${exports}], want exactly [${wanted}]")
endif()
string(REGEX MATCHALL "\\+base\\[[ 0-9]+\\] +[0-9a-fA-F]+ Export RVA" rva_lines "${dump}")
set(rvas "")
foreach(line IN LISTS rva_lines)
    string(REGEX REPLACE "^.*\\] +([0-9a-fA-F]+) Export RVA$" "\\1" rva "${line}")
    list(APPEND rvas "${rva}")
endforeach()
list(REMOVE_DUPLICATES rvas)
list(LENGTH rvas rva_count)
if(ALIASES AND NOT rva_count EQUAL 1)
    list(APPEND failures "export addresses [${rvas}]: the names must be one entry point")
endif()

if(NM)
    execute_process(COMMAND "${NM}" "${DLL}" OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
    if(rc EQUAL 0 AND NOT symbols MATCHES "[ \n][Tt] DllMain\n")
        list(APPEND failures "no DllMain in the image")
    endif()
endif()

get_filename_component(name "${DLL}" NAME)
message(STATUS "${name} imports: ${imports}")
message(STATUS "${name} exports: ${exports} (RVA ${rvas})")
if(failures)
    list(JOIN failures "\n  " text)
    message(FATAL_ERROR "${DLL}:\n  ${text}")
endif()
