# Sources of the service, session, registry, power, firewall and host-information facilities
# of base_sys, and their tests.
target_sources(base_sys PRIVATE
  boot_config.cc
  elevation.cc
  emulated_sessions.cc
  firewall.cc
  host_info.cc
  identity.cc
  local_service_manager.cc
  logind_sessions.cc
  power_actions.cc
  power_event_monitor.cc
  registry.cc
  service_dispatcher.cc
  service_manager.cc
  sessions.cc
  state_file.cc
  systemd_service_manager.cc
  x11_event_window.cc
)
pkg_check_modules(KELTO_XCB REQUIRED IMPORTED_TARGET xcb)
target_link_libraries(base_sys PUBLIC PkgConfig::X11LIBS PRIVATE PkgConfig::KELTO_XCB)

kelto_add_test(base_sys_os_tests
  SOURCES
    elevation_test.cc
    firewall_test.cc
    power_event_monitor_test.cc
    service_manager_test.cc
    sessions_test.cc
  LIBS base_sys)

kelto_add_fuzzer(prepare_for_sleep_parser_fuzzer
  SOURCES prepare_for_sleep_parser_fuzzer.cc
  LIBS base_sys)
