# Starts and stops the services that tests need. Sourced by test.sh; usable by hand:
#   source scripts/test_env.sh && kelto_start_test_services

kelto_start_test_services() {
  KELTO_TEST_TMP=$(mktemp -d /tmp/kelto-test-services.XXXXXX)
  export KELTO_TEST_TMP

  # Xvfb on the first free display. Without -noreset the server resets whenever its last client
  # leaves, and a test connecting at that moment is refused ("unable to open display").
  local display=99
  while [ -e "/tmp/.X${display}-lock" ] || [ -e "/tmp/.X11-unix/X${display}" ]; do
    display=$((display + 1))
  done
  Xvfb ":${display}" -screen 0 1280x800x24 -nolisten tcp -noreset +extension RANDR +extension DAMAGE \
    >"$KELTO_TEST_TMP/xvfb.log" 2>&1 &
  KELTO_XVFB_PID=$!
  export DISPLAY=":${display}"
  local i
  for i in $(seq 1 50); do
    if xdpyinfo >/dev/null 2>&1; then break; fi
    sleep 0.1
  done

  kelto_start_pulse_audio
}

# A private PulseAudio with two null sinks ("kelto_sink", the default, and "kelto_sink2") on a
# socket under $KELTO_TEST_TMP; as root it runs as an ordinary per-user daemon.
kelto_start_pulse_audio() {
  command -v pulseaudio >/dev/null 2>&1 || return 0
  local dir="$KELTO_TEST_TMP/pulse"
  mkdir -p "$dir" && chmod 700 "$dir"
  printf '%s\n' \
    "load-module module-null-sink sink_name=kelto_sink rate=48000 channels=2" \
    "load-module module-null-sink sink_name=kelto_sink2 rate=48000 channels=2" \
    "load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/native" \
    "set-default-sink kelto_sink" >"$dir/default.pa"
  HOME="$dir" XDG_RUNTIME_DIR="$dir" XDG_CONFIG_HOME="$dir" DBUS_SESSION_BUS_ADDRESS=disabled: \
    pulseaudio --daemonize=no --exit-idle-time=-1 --system=false -n -F "$dir/default.pa" \
      --use-pid-file=no --disable-shm=yes --log-target=file:"$dir/pulse.log" >/dev/null 2>&1 &
  KELTO_PULSE_PID=$!
  export PULSE_SERVER="unix:$dir/native"
  local i
  for i in $(seq 1 50); do
    if [ -S "$dir/native" ] && pactl info >/dev/null 2>&1; then break; fi
    sleep 0.1
  done
}

kelto_stop_test_services() {
  if [ -n "${KELTO_XVFB_PID:-}" ]; then kill "$KELTO_XVFB_PID" 2>/dev/null || true; fi
  if [ -n "${KELTO_PULSE_PID:-}" ]; then
    kill "$KELTO_PULSE_PID" 2>/dev/null || true
    wait "$KELTO_PULSE_PID" 2>/dev/null || true
  fi
  if [ -n "${KELTO_TEST_TMP:-}" ]; then rm -rf "$KELTO_TEST_TMP"; fi
}
