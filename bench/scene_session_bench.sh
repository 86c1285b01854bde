#!/usr/bin/env bash
# The desktop scenes through the host's desktop client session, beside x11vnc: scene_bench.sh
# with SESSION=1 (see there for the environment).
#   bench/scene_session_bench.sh BUILD_DIR
SESSION=1 exec "$(dirname "$0")/scene_bench.sh" "$@"
