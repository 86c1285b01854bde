# Starts and stops the services that tests need. Sourced by test.sh; usable by hand:
#   source scripts/test_env.sh && kelto_start_test_services

kelto_start_test_services() {
  KELTO_TEST_TMP=$(mktemp -d /tmp/kelto-test-services.XXXXXX)
  export KELTO_TEST_TMP

  # Xvfb on the first free display.
  local display=99
  while [ -e "/tmp/.X${display}-lock" ] || [ -e "/tmp/.X11-unix/X${display}" ]; do
    display=$((display + 1))
  done
  Xvfb ":${display}" -screen 0 1280x800x24 -nolisten tcp +extension RANDR +extension DAMAGE \
    >"$KELTO_TEST_TMP/xvfb.log" 2>&1 &
  KELTO_XVFB_PID=$!
  export DISPLAY=":${display}"
  local i
  for i in $(seq 1 50); do
    if xdpyinfo >/dev/null 2>&1; then break; fi
    sleep 0.1
  done
}

kelto_stop_test_services() {
  if [ -n "${KELTO_XVFB_PID:-}" ]; then kill "$KELTO_XVFB_PID" 2>/dev/null || true; fi
  if [ -n "${KELTO_TEST_TMP:-}" ]; then rm -rf "$KELTO_TEST_TMP"; fi
}
