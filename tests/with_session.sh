#!/usr/bin/env bash
# Runs a command the way every test that starts WebKit must run: with private XDG folders and
# HOME, inside its own session bus, on its own Xvfb screen of 1920x1040.
set -euo pipefail
scratch=$(mktemp -d /tmp/kestrova-session.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch"/{home,data,config,cache,runtime}
chmod 700 "$scratch/runtime"
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" \
       XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime"
export NO_AT_BRIDGE=1
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1040x24 -nolisten tcp" "$@"
