#!/usr/bin/env bash
# The stand-ins for the devices the build machines lack, for the tests that play through real
# device layers: a PulseAudio daemon with a null sink as the default output and a JACK server
# on its dummy driver. Sourced by scripts/test.sh; `verra_services_stop` ends what it started.
# Each service is best effort: a test that needs one that did not start skips itself.

verra_services_dir=$(mktemp -d /tmp/verra-services.XXXXXX)
verra_services_pids=()

verra_services_start() {
  export XDG_RUNTIME_DIR="$verra_services_dir/run"
  mkdir -p "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  export PULSE_RUNTIME_PATH="$XDG_RUNTIME_DIR/pulse"
  export JACK_NO_AUDIO_RESERVATION=1
  if command -v pulseaudio >/dev/null; then
    pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n \
      --load="module-native-protocol-unix" \
      --load="module-null-sink sink_name=verra_null rate=48000" \
      --load="module-always-sink" >"$verra_services_dir/pulse.log" 2>&1 &
    verra_services_pids+=($!)
    # Half a minute at most: a busy machine starts it slowly.
    for _ in $(seq 300); do
      pactl info >/dev/null 2>&1 && break
      sleep 0.1
    done
    pactl set-default-sink verra_null >/dev/null 2>&1 || true
  fi
  if command -v jackd >/dev/null; then
    # Synchronous (-S): each cycle waits for every client, so the tests' MIDI monitor, which runs
    # without real-time priority, reads every period before the next one clears it.
    jackd -S --no-realtime -d dummy -r 48000 -p 256 >"$verra_services_dir/jack.log" 2>&1 &
    verra_services_pids+=($!)
    if command -v jack_wait >/dev/null; then
      jack_wait -w -t 30 >/dev/null 2>&1 || true
    else
      for _ in $(seq 300); do
        JACK_NO_START_SERVER=1 jack_lsp >/dev/null 2>&1 && break
        sleep 0.1
      done
    fi
  fi
}

verra_services_stop() {
  local pid
  for pid in "${verra_services_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${verra_services_pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$verra_services_dir"
}
