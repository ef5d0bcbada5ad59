# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 and runs what it builds under Wine.
# The posix-threads compilers are the ones whose standard library has std::thread and std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(ORVO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ORVO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ORVO_MINGW_TRIPLE}-windres)

# The libraries cross-built for the project (ORVO_MINGW_PREFIX) come before the MinGW sysroot.
# Packages are searched on the host as well, so that the framework's CMake package is found.
set(CMAKE_FIND_ROOT_PATH ${ORVO_MINGW_PREFIX} /usr/${ORVO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVO_MINGW_PREFIX)
# The framework's package (with its prebuilt host tool) sits in the host's multiarch folder.
file(GLOB ORVO_HOST_PACKAGE_DIRS /usr/lib/*-linux-gnu/cmake)
list(APPEND CMAKE_PREFIX_PATH ${ORVO_HOST_PACKAGE_DIRS})

# Everything links statically, so the files need no MinGW runtime DLLs next to them.
foreach(kind EXE SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
endforeach()

# Debian puts wine64 in Wine's library folder, not on PATH.
find_program(ORVO_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(ORVO_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ORVO_WINE64})
endif()
