#!/usr/bin/env bash
# Starts what the app and the tests need on a machine without systemd or a sound card:
# a runtime dir, a user-mode PulseAudio with a null sink, (when there is no display) Xvfb, and a
# loopback-only Avahi daemon for the watch server's advertisement.
# Source it: `. scripts/services.sh`. Idempotent: a service that already runs is used as it is.
# `ryvo_services_stop` stops only what this shell started (the scripts call it when they end).

export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-/tmp/ryvo-xdg}
mkdir -p "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"

RYVO_STARTED_PIDS=${RYVO_STARTED_PIDS:-}
RYVO_STARTED_PULSE=${RYVO_STARTED_PULSE:-}

if command -v pulseaudio >/dev/null 2>&1 && ! pactl info >/dev/null 2>&1; then
  pulseaudio --daemonize=yes --exit-idle-time=-1 --disallow-exit -n \
    --load="module-native-protocol-unix auth-anonymous=1" \
    --load="module-null-sink sink_name=ryvo_null rate=44100 channels=2" >/dev/null 2>&1 || true
  for _ in $(seq 1 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl set-default-sink ryvo_null >/dev/null 2>&1 || true
  # An idle null sink stalls for about 2 s; a reader keeps it running.
  parec --latency-msec=20 -d ryvo_null.monitor >/dev/null 2>&1 &
  RYVO_STARTED_PIDS="$RYVO_STARTED_PIDS $!"
  RYVO_STARTED_PULSE=1
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${RYVO_NO_XVFB:-}" ] && command -v Xvfb >/dev/null 2>&1; then
  export DISPLAY=:97
  # A live server answers on its socket; a stale socket from a killed server is removed first.
  if [ -e /tmp/.X11-unix/X97 ] && ! pgrep -f "Xvfb :97" >/dev/null 2>&1; then
    rm -f /tmp/.X11-unix/X97 /tmp/.X97-lock
  fi
  if [ ! -e /tmp/.X11-unix/X97 ]; then
    # -noreset: by default the server resets when its last client leaves, and a client that
    # connects during the reset is dropped ("could not connect to display"). Tests open and close
    # windows side by side, so one of them now and then met a reset.
    Xvfb "$DISPLAY" -screen 0 1600x1000x24 -nolisten tcp -noreset >/dev/null 2>&1 &
    RYVO_STARTED_PIDS="$RYVO_STARTED_PIDS $!"
    for _ in $(seq 1 50); do [ -e /tmp/.X11-unix/X97 ] && break; sleep 0.1; done
  fi
fi

# Service advertisement for the watch tests: a system D-Bus and an Avahi daemon that only uses
# the loopback interface, so nothing is announced on the machine's real network. Left alone when
# an Avahi daemon already runs (it may be the host's own).
if command -v avahi-daemon >/dev/null 2>&1 && command -v dbus-daemon >/dev/null 2>&1 && ! avahi-daemon -c >/dev/null 2>&1; then
  if ! dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId >/dev/null 2>&1; then
    { mkdir -p /run/dbus && dbus-uuidgen --ensure; } >/dev/null 2>&1 || true
    pid=$(dbus-daemon --system --fork --nopidfile --print-pid 2>/dev/null) && RYVO_STARTED_PIDS="$RYVO_STARTED_PIDS $pid"
  fi
  printf '[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\nenable-dbus=yes\n[wide-area]\nenable-wide-area=no\n[publish]\npublish-hinfo=no\npublish-workstation=no\n' > /tmp/ryvo-avahi.conf
  avahi-daemon -f /tmp/ryvo-avahi.conf --daemonize --no-chroot >/dev/null 2>&1 || true
  for _ in $(seq 1 50); do avahi-daemon -c >/dev/null 2>&1 && break; sleep 0.1; done
  # Tells the tests that the running daemon is this loopback-only one.
  if cp /run/avahi-daemon/pid /tmp/ryvo-avahi.pid 2>/dev/null; then
    RYVO_STARTED_PIDS="$RYVO_STARTED_PIDS $(cat /tmp/ryvo-avahi.pid)"
  fi
fi

ryvo_services_stop() {
  local pid
  for pid in $RYVO_STARTED_PIDS; do kill "$pid" 2>/dev/null || true; done
  [ -n "$RYVO_STARTED_PULSE" ] && pulseaudio -k >/dev/null 2>&1 || true
  RYVO_STARTED_PIDS=""; RYVO_STARTED_PULSE=""
}
