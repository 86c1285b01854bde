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
