# The LV2 bundle: a plug-in of the project's own on the LV2 C headers around the processor
# (shells/lv2), with the bundle's Turtle files written at build time from the parameter table and
# the factory presets by a small program built for the build machine.

# Hosts store this identifier in their sessions: it never changes.
set(ORVO_LV2_URI "https://zembrol.invalid/plugins/orvo")
set(ORVO_LV2_BUNDLE_DIR ${CMAKE_BINARY_DIR}/Orvo_artefacts/$<CONFIG>/LV2/Orvo.lv2)

find_package(PkgConfig REQUIRED)
pkg_check_modules(ORVO_LV2_HEADERS REQUIRED IMPORTED_TARGET lv2)

add_executable(orvo-lv2-turtle
    ${CMAKE_SOURCE_DIR}/shells/lv2/Lv2Turtle.cpp
    ${CMAKE_SOURCE_DIR}/shells/lv2/orvo-lv2-turtle/main.cpp)
target_include_directories(orvo-lv2-turtle PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(orvo-lv2-turtle PRIVATE -Wall -Wextra -Wshadow)

add_library(Orvo_LV2 MODULE
    ${CMAKE_SOURCE_DIR}/shells/lv2/Lv2BlockLength.cpp
    ${CMAKE_SOURCE_DIR}/shells/lv2/Lv2EditorWindow.cpp
    ${CMAKE_SOURCE_DIR}/shells/lv2/Lv2Entry.cpp
    ${CMAKE_SOURCE_DIR}/shells/lv2/Lv2HostEventLoop.cpp
    ${CMAKE_SOURCE_DIR}/shells/lv2/Lv2MessageThread.cpp
    ${CMAKE_SOURCE_DIR}/shells/lv2/Lv2Plugin.cpp)
target_link_libraries(Orvo_LV2 PRIVATE orvo_plugin_code PkgConfig::ORVO_LV2_HEADERS)
target_compile_definitions(Orvo_LV2 PRIVATE "ORVO_LV2_URI=\"${ORVO_LV2_URI}\"")
set_target_properties(Orvo_LV2 PROPERTIES
    OUTPUT_NAME Orvo
    LIBRARY_OUTPUT_DIRECTORY ${ORVO_LV2_BUNDLE_DIR}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
# Only the two entry points leave the shared object: a host that loads other plug-ins built on
# the framework or on the same engine must not bind their symbols to these.
target_link_options(Orvo_LV2 PRIVATE -Wl,--exclude-libs,ALL)
# A sanitizer build's bundle takes the sanitizer runtime from the instrumented program that loads
# it, so it cannot resolve every symbol on its own.
if(ORVO_SANITIZE)
    target_link_options(Orvo_LV2 PRIVATE -Wl,-z,undefs)
endif()

# The Turtle files are the generator's own outputs: a change to the generator or to what it reads
# (the parameter table, the factory presets) writes them again, whether or not the plug-in relinks.
# The shared object's name is spelt out: naming the target here would make it depend on itself.
set(ORVO_LV2_BINARY_NAME ${CMAKE_SHARED_MODULE_PREFIX}Orvo${CMAKE_SHARED_MODULE_SUFFIX})
set(ORVO_LV2_TURTLE_FILES manifest.ttl dsp.ttl presets.ttl ui.ttl)
list(TRANSFORM ORVO_LV2_TURTLE_FILES PREPEND ${ORVO_LV2_BUNDLE_DIR}/)
add_custom_command(OUTPUT ${ORVO_LV2_TURTLE_FILES}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ORVO_LV2_BUNDLE_DIR}
    COMMAND orvo-lv2-turtle ${ORVO_LV2_BUNDLE_DIR} ${ORVO_LV2_BINARY_NAME} ${ORVO_LV2_URI}
            Orvo Zembrol ${PROJECT_VERSION}
    DEPENDS orvo-lv2-turtle
    VERBATIM)
add_custom_target(Orvo_LV2_Turtle DEPENDS ${ORVO_LV2_TURTLE_FILES})
add_dependencies(Orvo_LV2 Orvo_LV2_Turtle)
