# Reads both Windows files with MinGW's objdump: the VST3 module exports exactly the three VST3
# entry points, the standalone program nothing, and both import Windows' own libraries only
# (no MinGW runtime, no C++ library, no image or compression library next to them).
cmake_minimum_required(VERSION 3.22)

set(system_libraries
    ADVAPI32 COMDLG32 DXGI GDI32 IMM32 KERNEL32 MSVCRT OLE32 OLEAUT32 SHELL32 SHLWAPI USER32
    VERSION WININET WINMM WS2_32 WSOCK32)

set(failures "")
foreach(file VST3 STANDALONE)
    execute_process(COMMAND ${OBJDUMP} -p ${${file}} OUTPUT_VARIABLE dump RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        string(APPEND failures "cannot read ${${file}}\n")
        continue()
    endif()

    string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
    foreach(line ${imports})
        string(REGEX REPLACE "DLL Name: (.+)\\.[dD][lL][lL]$" "\\1" library "${line}")
        string(TOUPPER "${library}" library)
        if(NOT library IN_LIST system_libraries)
            string(APPEND failures "${${file}} imports ${line}\n")
        endif()
    endforeach()
    if(NOT imports)
        string(APPEND failures "${${file}} imports nothing at all?\n")
    endif()

    set(exports "")
    string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(\t\\[ *[0-9]+\\] [^\n]+\n)*" table "${dump}")
    string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" entries "${table}")
    foreach(entry ${entries})
        string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${entry}")
        list(APPEND exports ${name})
    endforeach()
    list(SORT exports)
    if(file STREQUAL "VST3")
        set(expected ExitDll GetPluginFactory InitDll)
    else()
        set(expected "")
    endif()
    if(NOT "${exports}" STREQUAL "${expected}")
        string(APPEND failures "${${file}} exports '${exports}', expected '${expected}'\n")
    endif()
endforeach()

if(failures)
    message(FATAL_ERROR "${failures}")
endif()
message(STATUS "both files export and import as expected")
