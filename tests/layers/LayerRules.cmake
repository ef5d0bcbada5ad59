# Fails when a folder includes what its layer must not see:
# - engine/ includes only its own headers, the standard library and the compiler's vector intrinsics;
# - controls/ includes nothing from processor/ or editor/: a control binds to a parameter object;
# - python/ includes the engine, the preset table, its own headers, the standard library and
#   pybind11: never the framework or the processor, so that the module runs without them.
# Run as: cmake -DSOURCE_DIR=<tree> -P LayerRules.cmake

set(violations "")

function(check_includes folder)
    file(GLOB sources "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
    foreach(source ${sources})
        file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include")
        foreach(line ${lines})
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*" "" included "${line}")
            string(REGEX MATCH "^(\"[^\"]*\"|<[^>]*>)" included "${included}")
            set(allowed TRUE)
            foreach(rule ${ARGN})
                if(included MATCHES "${rule}")
                    set(allowed FALSE)
                endif()
            endforeach()
            if(folder STREQUAL "engine" AND NOT (included MATCHES "^\"engine/[A-Za-z0-9_]+\\.h\"$"
                                                 OR included MATCHES "^<[a-z_]+>$"
                                                 OR included MATCHES "^<[a-z0-9_]*intrin\\.h>$"
                                                 OR included MATCHES "^<arm_neon\\.h>$"))
                set(allowed FALSE)
            endif()
            if(folder STREQUAL "python" AND NOT (included MATCHES "^\"(engine|python)/[A-Za-z0-9_]+\\.h\"$"
                                                 OR included MATCHES "^\"processor/FactoryPresets\\.h\"$"
                                                 OR included MATCHES "^<[a-z_]+>$"
                                                 OR included MATCHES "^<pybind11/[a-z0-9_]+\\.h>$"))
                set(allowed FALSE)
            endif()
            if(NOT allowed)
                file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
                list(APPEND violations "${shown}: #include ${included}")
                set(violations "${violations}" PARENT_SCOPE)
            endif()
        endforeach()
    endforeach()
endfunction()

check_includes(engine)
check_includes(controls "^\"processor/" "^\"editor/")
check_includes(python)

if(violations)
    list(JOIN violations "\n  " shown)
    message(FATAL_ERROR "Includes that cross a layer:\n  ${shown}")
endif()
