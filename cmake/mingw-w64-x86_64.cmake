# Cross-build for 64-bit Windows with Debian's mingw-w64, POSIX thread model (std::thread and
# std::mutex need it in GCC 12). Libraries come from the prefix that scripts/build-windows-deps
# fills; the host's own headers and libraries are never searched.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MORVEK_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MORVEK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MORVEK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MORVEK_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${MORVEK_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${MORVEK_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

# The dependency prefix lives in the source tree's build-windows folder unless told otherwise;
# try-compile projects get the value passed on, since they re-read this file.
if(NOT MORVEK_WINDOWS_PREFIX)
  if(DEFINED ENV{MORVEK_WINDOWS_DEPS})  # the same variable scripts/build-windows-deps reads
    set(MORVEK_WINDOWS_PREFIX $ENV{MORVEK_WINDOWS_DEPS}/prefix)
  else()
    get_filename_component(MORVEK_WINDOWS_PREFIX
                           "${CMAKE_CURRENT_LIST_DIR}/../build-windows/deps/prefix" ABSOLUTE)
  endif()
endif()
set(MORVEK_WINDOWS_PREFIX "${MORVEK_WINDOWS_PREFIX}" CACHE PATH "Windows dependency prefix")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MORVEK_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${MORVEK_MINGW_TRIPLET} ${MORVEK_WINDOWS_PREFIX})
set(CMAKE_PREFIX_PATH ${MORVEK_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Boost's headers are reached through the prefix; the host's BoostConfig names Linux libraries.
set(Boost_NO_BOOST_CMAKE ON)

# One self-contained .exe: no libstdc++, libgcc or winpthread DLLs beside it. No link time in
# its PE header, so that two links of one source give one file.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")

# Test discovery at build time and ctest run the .exe under Wine, in a prefix kept in the build
# folder. No display is needed for console programs; mono and gecko installs are skipped.
find_program(MORVEK_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(MORVEK_WINE)
  if(NOT MORVEK_WINEPREFIX)
    get_filename_component(MORVEK_WINEPREFIX
                           "${CMAKE_CURRENT_LIST_DIR}/../build-windows/wineprefix" ABSOLUTE)
  endif()
  set(MORVEK_WINEPREFIX "${MORVEK_WINEPREFIX}" CACHE PATH "Wine prefix for running tests")
  # Through wine-run, which tells Wine's own launch faults apart from the program's outcome.
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CMAKE_CURRENT_LIST_DIR}/../tests/windows/wine-run
      env WINEPREFIX=${MORVEK_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
      ${MORVEK_WINE})
endif()
