# shellcheck shell=bash
# Shell helpers around touchpad-sim, the emulated touchpad served as hidraw
# nodes over FUSE (Linux, needs /dev/fuse and the right to mount: root).
# Source this file, then:
#
#   sim_start BIN [touchpad-sim options...]
#       Starts BIN (build/<preset>/bin/touchpad-sim) on a fresh temporary
#       mount with --state "$SIM_STATE" --flash-out "$SIM_FLASH" --log
#       "$SIM_LOG" and the given options (with --replay CAPTURE among them:
#       without those three files, which a replay does not write), and waits
#       up to 10 s for its first hidraw node. Returns 0 when it is up, 2 when this machine has no FUSE
#       (the reason is on standard error), 1 on any other failure.
#   sim_wait_node NODE [present|absent] [SECONDS]
#       Waits (default: present, 10 s) for "$SIM_MOUNT/NODE".
#   sim_stop
#       SIGTERM, then up to 10 s for touchpad-sim to unmount and write its
#       state and flash files; returns its exit status (kills it after 10 s).
#   sim_cleanup
#       Stops a running touchpad-sim, unmounts a mount left behind and removes
#       the temporary folder (state and flash files included: copy them first).
#   sim_flash_bytes HEXFILE ADDRESS COUNT
#       Prints COUNT bytes at ADDRESS (e.g. 0x080029C0) of an Intel HEX file
#       as upper-case hexadecimal pairs, "--" where the file holds no byte.
#
# After sim_start: SIM_DIR (the temporary folder), SIM_MOUNT (the mount: give
# it to the flasher as REPORTLINK_HIDRAW_DIR), SIM_PID, SIM_STATE, SIM_FLASH,
# SIM_LOG (one line per feature report), SIM_STDERR (touchpad-sim's messages).

SIM_DIR=""
SIM_MOUNT=""
SIM_PID=""
SIM_STATE=""
SIM_FLASH=""
SIM_LOG=""
SIM_STDERR=""

sim_start() {
  local bin="$1"
  shift
  if [ ! -x "$bin" ]; then
    echo "sim_start: $bin is not an executable" >&2
    return 1
  fi
  if [ ! -e /dev/fuse ]; then
    echo "sim_start: no FUSE here (/dev/fuse is missing)" >&2
    return 2
  fi
  SIM_DIR="$(mktemp -d "${TMPDIR:-/tmp}/touchpad-sim.XXXXXX")" || return 1
  SIM_MOUNT="$SIM_DIR/mnt"
  SIM_STATE="$SIM_DIR/touchpad.state"
  SIM_FLASH="$SIM_DIR/flash.hex"
  SIM_LOG="$SIM_DIR/exchanges.log"
  SIM_STDERR="$SIM_DIR/touchpad-sim.stderr"
  mkdir "$SIM_MOUNT" || return 1
  # A replay (--replay CAPTURE) serves a capture, not a touchpad: no files.
  local files=(--state "$SIM_STATE" --flash-out "$SIM_FLASH" --log "$SIM_LOG") arg
  for arg in "$@"; do
    case "$arg" in
      --replay | --replay=*) files=() ;;
    esac
  done
  "$bin" "$SIM_MOUNT" "${files[@]}" "$@" \
    </dev/null >/dev/null 2>"$SIM_STDERR" &
  SIM_PID=$!
  local tries=0
  while [ "$tries" -lt 500 ]; do
    if compgen -G "$SIM_MOUNT/hidraw*" >/dev/null; then
      return 0
    fi
    if ! kill -0 "$SIM_PID" 2>/dev/null; then
      wait "$SIM_PID"
      local status=$?
      SIM_PID=""
      cat "$SIM_STDERR" >&2
      if [ "$status" -eq 3 ] && grep -q -e "Operation not permitted" -e "/dev/fuse: Permission denied" -e "fuse: device not found" "$SIM_STDERR"; then
        echo "sim_start: no FUSE here (mounting is not permitted)" >&2
        return 2
      fi
      echo "sim_start: touchpad-sim ended with status $status" >&2
      return 1
    fi
    sleep 0.02
    tries=$((tries + 1))
  done
  echo "sim_start: no hidraw node appeared within 10 s" >&2
  cat "$SIM_STDERR" >&2
  return 1
}

sim_wait_node() {
  local node="$1" want="${2:-present}" seconds="${3:-10}"
  local tries=0 limit=$((seconds * 50))
  while [ "$tries" -le "$limit" ]; do
    if [ -e "$SIM_MOUNT/$node" ]; then
      [ "$want" = present ] && return 0
    else
      [ "$want" = absent ] && return 0
    fi
    sleep 0.02
    tries=$((tries + 1))
  done
  return 1
}

sim_stop() {
  [ -n "$SIM_PID" ] || return 0
  kill -TERM "$SIM_PID" 2>/dev/null
  local tries=0
  while kill -0 "$SIM_PID" 2>/dev/null && [ "$tries" -lt 500 ]; do
    sleep 0.02
    tries=$((tries + 1))
  done
  if kill -0 "$SIM_PID" 2>/dev/null; then
    echo "sim_stop: touchpad-sim did not stop within 10 s; killing it" >&2
    kill -KILL "$SIM_PID" 2>/dev/null
  fi
  wait "$SIM_PID"
  local status=$?
  SIM_PID=""
  return "$status"
}

sim_cleanup() {
  sim_stop
  [ -n "$SIM_DIR" ] || return 0
  if [ -n "$SIM_MOUNT" ] && grep -q " $SIM_MOUNT " /proc/mounts 2>/dev/null; then
    fusermount3 -u -z "$SIM_MOUNT" 2>/dev/null || umount -l "$SIM_MOUNT" 2>/dev/null
  fi
  # Only ever this helper's own temporary folder.
  case "$SIM_DIR" in
    */touchpad-sim.*) rm -rf -- "$SIM_DIR" ;;
  esac
  SIM_DIR=""
  SIM_MOUNT=""
}

sim_flash_bytes() {
  local file="$1" address="$2" count="$3"
  awk -v want="$address" -v count="$count" '
    function hexval(s,    i, c, v) {
      v = 0
      s = toupper(s)
      sub(/^0X/, "", s)
      for (i = 1; i <= length(s); i++) {
        c = index("0123456789ABCDEF", substr(s, i, 1))
        if (c == 0) return -1
        v = v * 16 + c - 1
      }
      return v
    }
    BEGIN { start = hexval(want); base = 0 }
    /^:/ {
      n = hexval(substr($0, 2, 2)); offset = hexval(substr($0, 4, 4)); type = hexval(substr($0, 8, 2))
      if (type == 4) base = hexval(substr($0, 10, 4)) * 65536
      if (type == 0) {
        for (i = 0; i < n; i++) {
          a = base + offset + i
          if (a >= start && a < start + count) byte[a - start] = toupper(substr($0, 10 + 2 * i, 2))
        }
      }
    }
    END {
      line = ""
      for (i = 0; i < count; i++) line = line (i ? " " : "") ((i in byte) ? byte[i] : "--")
      print line
    }
  ' "$file"
}
