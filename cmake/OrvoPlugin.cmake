# The plug-in: one shared-code target (Orvo) compiles the framework modules once; the VST3
# bundle, the standalone program, the LV2 bundle (cmake/OrvoLv2.cmake), the tests and the tools
# all link it.

include(${CMAKE_SOURCE_DIR}/cmake/OrvoFramework.cmake)
orvo_quiet_framework_sources()

juce_add_plugin(Orvo
    PRODUCT_NAME "Orvo"
    COMPANY_NAME "Zembrol"
    COMPANY_WEBSITE ""
    COMPANY_EMAIL ""
    PLUGIN_MANUFACTURER_CODE Zmbr
    PLUGIN_CODE Orv1
    VERSION 1.0.1
    FORMATS VST3 Standalone
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    VST3_CATEGORIES Fx "Pitch Shift"
    COPY_PLUGIN_AFTER_BUILD FALSE)

# With a list of channel pairs, the VST3 wrapper refuses a bus arrangement outside it and keeps the
# layout it has. Without one it falls back to a layout of its own choosing: asked for stereo in and
# mono out (Ardour's mono track with strict I/O), it switches to mono while the host goes on passing
# two-channel buses, and every block comes out silent. Stereo comes first: it is the default.
target_compile_definitions(Orvo_VST3 PRIVATE "JucePlugin_PreferredChannelConfigurations={2, 2}, {1, 1}")

# A sanitizer build's bundles take the sanitizer runtime from the instrumented program that loads
# them, so they cannot resolve every symbol on their own.
if(ORVO_SANITIZE)
    target_link_options(Orvo_VST3 PRIVATE -Wl,-z,undefs)
    target_compile_options(Orvo PRIVATE -fsanitize-ignorelist=${CMAKE_SOURCE_DIR}/cmake/sanitizer-ignorelist.txt)
endif()

file(GLOB ORVO_PLUGIN_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/xml/*.cpp
    ${CMAKE_SOURCE_DIR}/processor/*.cpp
    ${CMAKE_SOURCE_DIR}/editor/*.cpp
    ${CMAKE_SOURCE_DIR}/controls/*.cpp
    ${CMAKE_SOURCE_DIR}/shells/*.cpp)
target_sources(Orvo PRIVATE ${ORVO_PLUGIN_SOURCES})
target_include_directories(Orvo PUBLIC ${CMAKE_SOURCE_DIR})

# The standalone program is the framework's wrapper in an application of its own (shells/standalone),
# which keeps the window on the screen and saves the settings when a signal ends it.
# On Linux it plays through JACK with a device type of its own, linked to libjack.
file(GLOB ORVO_STANDALONE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/shells/standalone/*.cpp)
if(WIN32)
    list(FILTER ORVO_STANDALONE_SOURCES EXCLUDE REGEX "/shells/standalone/Jack[^/]*\\.cpp$")
else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(ORVO_JACK REQUIRED IMPORTED_TARGET jack)
    target_link_libraries(Orvo_Standalone PRIVATE PkgConfig::ORVO_JACK)
endif()
target_sources(Orvo_Standalone PRIVATE ${ORVO_STANDALONE_SOURCES})
target_compile_definitions(Orvo_Standalone PRIVATE JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1)

# Debian's framework is unbundled. On Linux the FLAC and Vorbis codecs (used by the tests'
# readers) come from the system libraries, and the framework links PNG, JPEG and zlib itself. A
# framework source tree is told to do the same: its own copy of libFLAC has C names, and in
# orvo-render, which also links the system's libFLAC for libsndfile, the two copies' functions
# got mixed. The Windows build needs no codecs and links the image libraries built by
# scripts/build-mingw-libs, statically like everything else.
if(WIN32)
    set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
    find_package(ZLIB REQUIRED)
    find_package(PNG REQUIRED)
    find_package(JPEG REQUIRED)
    add_library(orvo_platform_libs INTERFACE)
    target_link_libraries(orvo_platform_libs INTERFACE PNG::PNG JPEG::JPEG ZLIB::ZLIB)
    set(ORVO_PLATFORM_DEFINITIONS JUCE_USE_FLAC=0 JUCE_USE_OGGVORBIS=0)
else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(ORVO_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg)
    add_library(orvo_platform_libs INTERFACE)
    target_link_libraries(orvo_platform_libs INTERFACE PkgConfig::ORVO_CODECS)
    set(ORVO_PLATFORM_DEFINITIONS JUCE_USE_FLAC=1 JUCE_USE_OGGVORBIS=1 JUCE_INCLUDE_FLAC_CODE=0
        JUCE_INCLUDE_OGGVORBIS_CODE=0 JUCE_JACK=1 JUCE_ALSA=1)
endif()

target_compile_definitions(Orvo
    PUBLIC
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        ${ORVO_PLATFORM_DEFINITIONS}
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_STRICT_REFCOUNTEDPOINTER=1)

file(GLOB ORVO_FONT_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/*.ttf)
if(ORVO_FONT_FILES)
    juce_add_binary_data(OrvoFonts NAMESPACE OrvoFonts SOURCES ${ORVO_FONT_FILES})
    set_target_properties(OrvoFonts PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_link_libraries(Orvo PRIVATE OrvoFonts)
endif()

target_link_libraries(Orvo
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_devices
        juce::juce_audio_formats
        juce::juce_audio_processors
        juce::juce_gui_extra
        orvo_platform_libs
    PUBLIC
        orvo_engine
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

# Everything that links the shared code (tests, tools) needs the framework's include paths
# and configuration, but must not compile the modules again.
add_library(orvo_plugin_code INTERFACE)
target_link_libraries(orvo_plugin_code INTERFACE Orvo)
target_include_directories(orvo_plugin_code INTERFACE $<TARGET_PROPERTY:Orvo,INCLUDE_DIRECTORIES>)
target_include_directories(orvo_plugin_code SYSTEM INTERFACE ${ORVO_FRAMEWORK_INCLUDE_DIRS})
# The framework's wrappers take the shared code's include paths as they are; the framework's
# among them are system folders there too.
foreach(format VST3 Standalone)
    target_include_directories(Orvo_${format} SYSTEM PRIVATE ${ORVO_FRAMEWORK_INCLUDE_DIRS})
endforeach()
target_compile_definitions(orvo_plugin_code INTERFACE $<TARGET_PROPERTY:Orvo,COMPILE_DEFINITIONS>)

# Both Windows files carry the same version resource. The framework generates one for the
# standalone program only, and from the plug-in's own version, so it is replaced.
if(WIN32)
    get_target_property(ORVO_STANDALONE_SOURCES Orvo_Standalone SOURCES)
    list(FILTER ORVO_STANDALONE_SOURCES EXCLUDE REGEX "/resources\\.rc$")
    set_target_properties(Orvo_Standalone PROPERTIES SOURCES "${ORVO_STANDALONE_SOURCES}")
    foreach(deliverable VST3:VFT_DLL Standalone:VFT_APP)
        string(REPLACE ":" ";" pair ${deliverable})
        list(GET pair 0 format)
        list(GET pair 1 file_type)
        target_sources(Orvo_${format} PRIVATE ${CMAKE_SOURCE_DIR}/shells/OrvoVersion.rc)
        target_compile_definitions(Orvo_${format} PRIVATE $<$<COMPILE_LANGUAGE:RC>:ORVO_FILE_TYPE=${file_type}>)
    endforeach()
endif()

# The shipped Windows files are stripped.
if(WIN32)
    foreach(format VST3 Standalone)
        target_link_options(Orvo_${format} PRIVATE $<$<CONFIG:Release>:-s>)
    endforeach()
endif()

# The Windows build ships the VST3 module and the standalone program only.
if(NOT WIN32 AND ORVO_BUILD_LV2)
    include(${CMAKE_SOURCE_DIR}/cmake/OrvoLv2.cmake)
endif()
