# The USB flows under wine: the utility's logic and its Win32 backend, with
# the emulated drivers in the backend's table and the simulator's units
# behind them, in one Windows test program (tests/wine_usb runs it).
file(GLOB WIN32_SIM_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/sim/*.cpp)
# The pseudo-terminal server is the one part of the simulator that needs POSIX.
list(FILTER WIN32_SIM_SOURCES EXCLUDE REGEX "sim/pty_[a-z_]*\\.cpp$")
add_library(pressforge_sim STATIC ${WIN32_SIM_SOURCES})
target_include_directories(pressforge_sim PUBLIC ${PROJECT_SOURCE_DIR}/sim ${PROJECT_SOURCE_DIR}/src/platform)
target_link_libraries(pressforge_sim PUBLIC pressforge_native)
# mingw's GCC 12 at -O2 sees vector inserts behind a push_back as out of bounds (known false positives).
target_compile_options(pressforge_sim PRIVATE -Wno-array-bounds -Wno-stringop-overread -Wno-stringop-overflow)

file(GLOB USB_FLOWS_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/wine_usb/*.cpp)
add_executable(usb_flows ${USB_FLOWS_SOURCES})
target_include_directories(usb_flows PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(usb_flows PRIVATE pressforge_core pressforge_sim)
target_link_options(usb_flows PRIVATE ${WIN32_STATIC_LINK})
