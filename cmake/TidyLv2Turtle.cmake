# Mends the framework's generated LV2 description (cmake -DTTL=<bundle>/dsp.ttl -P TidyLv2Turtle.cmake).
# - A choice parameter's scale points come out normalised (choice i of n as i / (n - 1)), but the plug-in
#   reads a patch:Set in the parameter's own units, so a host menu would select the wrong choice: each
#   point gets the value minimum + i instead.
# - An empty website and e-mail come out as <>, which hosts resolve to the description file itself.
# Running it again on a mended file changes nothing.
cmake_minimum_required(VERSION 3.22)

file(READ "${TTL}" text)
string(REPLACE "\t\tfoaf:homepage <> ;\n" "" text "${text}")
string(REPLACE "\t\tfoaf:mbox <> ;\n" "" text "${text}")

set(result "")
while(TRUE)
    string(FIND "${text}" "lv2:scalePoint " start)
    if(start EQUAL -1)
        break()
    endif()
    string(SUBSTRING "${text}" 0 ${start} head)
    string(SUBSTRING "${text}" ${start} -1 text)
    string(APPEND result "${head}")

    string(FIND "${head}" "lv2:minimum " minimumAt REVERSE)
    string(SUBSTRING "${head}" ${minimumAt} -1 range)
    if(NOT range MATCHES "^lv2:minimum (-?[0-9]+) ;[ \t\n]*lv2:maximum (-?[0-9]+)[ \t\n;]")
        message(FATAL_ERROR "TidyLv2Turtle: an enumerated parameter without a whole-number range in ${TTL}")
    endif()
    set(minimum ${CMAKE_MATCH_1})
    set(maximum ${CMAKE_MATCH_2})

    string(FIND "${text}" "\t] ." stop)
    string(SUBSTRING "${text}" 0 ${stop} points)
    string(SUBSTRING "${text}" ${stop} -1 text)

    set(index 0)
    while(TRUE)
        string(FIND "${points}" "rdf:value " valueAt)
        if(valueAt EQUAL -1)
            break()
        endif()
        math(EXPR valueAt "${valueAt} + 10")
        string(SUBSTRING "${points}" 0 ${valueAt} before)
        string(SUBSTRING "${points}" ${valueAt} -1 points)
        string(FIND "${points}" " ;" valueEnd)
        string(SUBSTRING "${points}" ${valueEnd} -1 points)
        math(EXPR value "${minimum} + ${index}")
        string(APPEND result "${before}${value}")
        math(EXPR index "${index} + 1")
    endwhile()
    string(APPEND result "${points}")

    math(EXPR span "${maximum} - ${minimum} + 1")
    if(NOT index EQUAL span)
        message(FATAL_ERROR "TidyLv2Turtle: ${index} scale points for a range of ${span} values in ${TTL}")
    endif()
endwhile()
string(APPEND result "${text}")

file(WRITE "${TTL}" "${result}")
