# Local sockets of the IPC channels (part of base_sys) and the X11 display layer of screen
# capture (its own target, so only capture code links the X libraries).
target_sources(base_sys PRIVATE
  ipc_socket.cc
)

pkg_check_modules(KELTO_XCB_SHM REQUIRED IMPORTED_TARGET xcb-shm x11-xcb)
add_library(base_sys_x11 STATIC x11_display.cc)
target_link_libraries(base_sys_x11 PUBLIC base_sys_core Qt6::Core Qt6::Gui
                      PRIVATE PkgConfig::X11LIBS PkgConfig::KELTO_XCB_SHM)
# The keyboard facts of the client desktop widget (lock states, scan codes, test input).
target_sources(base_sys_x11 PRIVATE x11_keyboard.cc)

# Synthetic keyboard and pointer input (XTest) for the desktop agent.
add_library(base_sys_x11_input STATIC x11_input.cc)
target_link_libraries(base_sys_x11_input PUBLIC Qt6::Core PRIVATE PkgConfig::X11LIBS)

# The X11 CLIPBOARD selection for the clipboard synchronisation.
add_library(base_sys_x11_clipboard STATIC x11_clipboard.cc)
target_link_libraries(base_sys_x11_clipboard PUBLIC Qt6::Core PRIVATE PkgConfig::X11LIBS)

# A test X client that records the input it receives (tests of the input injection).
if(KELTO_BUILD_TESTS)
  add_library(base_sys_x11_test_window STATIC x11_test_window.cc)
  target_link_libraries(base_sys_x11_test_window PUBLIC Qt6::Core PRIVATE PkgConfig::X11LIBS)
endif()
