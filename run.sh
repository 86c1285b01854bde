#!/usr/bin/env bash
# Builds Kelto (Release) and runs it with the given arguments.
#   ./run.sh                          the user interface (needs a display; installs and starts the
#                                     service first when it is missing)
#   ./run.sh --install-service        install the service "kelto-service" as root (also
#                                     --start-service, --stop-service, --remove-service)
#   ./run.sh --service --host-id      this host's ID
#   ./run.sh --service --help         every service option
set -euo pipefail
cd "$(dirname "$0")"
# ccache hits across clones in other folders (CMakeLists.txt sets the base folder per compile).
BUILD_DIR=${KELTO_BUILD_DIR:-build/release}
PROGRAM="$BUILD_DIR/all_in_one/kelto_all_in_one"
# A build that root made for this machine is run as it is by every other user, who may neither
# install packages nor write into it.
if [ -x "$PROGRAM" ] && [ ! -w "$BUILD_DIR" ]; then
  exec "$PROGRAM" "$@"
fi
# What the build prints goes to standard error: standard output is the command's result alone.

# The package check runs again only when the package list or the installed packages (dpkg's
# status file) changed since it last passed.
packages_state() {
  printf '%s %s\n' "$(md5sum < scripts/install_deps.sh)" \
    "$(stat -c '%Y.%s' /var/lib/dpkg/status 2>/dev/null || echo none)"
}
PACKAGES_STAMP="$BUILD_DIR/.run_sh_packages"
packages_changed=0
if [ ! -f "$PACKAGES_STAMP" ] || [ "$(cat "$PACKAGES_STAMP")" != "$(packages_state)" ]; then
  bash scripts/install_deps.sh 1>&2
  packages_changed=1
fi

# Configured when the packages changed (libraries found anew) or the build folder is not a
# Release build without tests; otherwise the build configures again itself whenever a CMake
# file changed.
configured() {
  [ "$packages_changed" = 0 ] && [ -f "$BUILD_DIR/build.ninja" ] && [ -f "$BUILD_DIR/CMakeCache.txt" ] &&
    grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$BUILD_DIR/CMakeCache.txt" &&
    grep -qx 'KELTO_BUILD_TESTS:BOOL=OFF' "$BUILD_DIR/CMakeCache.txt"
}
if ! configured; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELTO_BUILD_TESTS=OFF >/dev/null
fi
if [ "$packages_changed" = 1 ]; then
  packages_state > "$PACKAGES_STAMP"
fi
# kelto-sys registers an X display as the console session where logind does not answer.
cmake --build "$BUILD_DIR" --target kelto_all_in_one kelto_sys 1>&2
exec "$PROGRAM" "$@"
