# The framework's warnings are not ours to mend, so a build shows only the project's own: the
# folders of its modules are system include folders for every target that uses them, and its
# module sources, which the plug-in and the hosting tests compile themselves, build without
# warnings. ORVO_FRAMEWORK_SOURCES lists those sources for orvo_quiet_framework_sources.

get_property(ORVO_JUCE_MODULES GLOBAL PROPERTY _juce_module_names)
set(ORVO_FRAMEWORK_TARGETS ${ORVO_JUCE_MODULES} juce_vst3_headers juce_lilv_headers juce_audio_plugin_client_utils)
foreach(format VST3 Standalone LV2 AU AUv3 AAX VST Unity)
    list(APPEND ORVO_FRAMEWORK_TARGETS juce_audio_plugin_client_${format})
endforeach()

set(ORVO_FRAMEWORK_SOURCES)
set(ORVO_FRAMEWORK_INCLUDE_DIRS)
foreach(framework_target ${ORVO_FRAMEWORK_TARGETS})
    if(NOT TARGET ${framework_target})
        continue()
    endif()
    get_target_property(dirs ${framework_target} INTERFACE_INCLUDE_DIRECTORIES)
    if(dirs)
        set_property(TARGET ${framework_target} APPEND PROPERTY INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${dirs})
        list(APPEND ORVO_FRAMEWORK_INCLUDE_DIRS ${dirs})
    endif()
    get_target_property(sources ${framework_target} INTERFACE_SOURCES)
    if(sources)
        list(FILTER sources INCLUDE REGEX "\\.(c|cpp|mm)$")
        list(APPEND ORVO_FRAMEWORK_SOURCES ${sources})
    endif()
endforeach()
# JUCE 8 builds a VST3 manifest helper program from a module source of its own.
if(EXISTS ${JUCE_MODULES_DIR}/juce_audio_plugin_client/VST3/juce_VST3ManifestHelper.cpp)
    list(APPEND ORVO_FRAMEWORK_SOURCES ${JUCE_MODULES_DIR}/juce_audio_plugin_client/VST3/juce_VST3ManifestHelper.cpp)
endif()
list(REMOVE_DUPLICATES ORVO_FRAMEWORK_INCLUDE_DIRS)

# Source properties belong to the folder whose targets compile the sources: each folder with
# such a target calls this once.
function(orvo_quiet_framework_sources)
    set_source_files_properties(${ORVO_FRAMEWORK_SOURCES} PROPERTIES COMPILE_OPTIONS -w)
endfunction()
