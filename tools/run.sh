#!/usr/bin/env bash
# Installs what is missing, builds, and starts Parrotine: the window when a
# display is available, headless otherwise. Arguments go to parrotine.
#
# With no server configured (no --server argument, no PARROTINE_SERVER) it
# starts the local sandbox OSCAR server with a bot account (1001), a visitor
# account (1002) and an alarm account (1003), signs the bot on, shows it
# answering, and prints the command to chat with it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash tools/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target parrotine
exe="$root/build/app/parrotine"

face=(--headless)
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then face=(); fi

has_option() {
  local want=$1; shift
  for a in "$@"; do [[ "$a" == "$want" || "$a" == "$want="* ]] && return 0; done
  return 1
}

if has_option --server "$@" || [ -n "${PARROTINE_SERVER:-}" ]; then
  exec "$exe" "${face[@]}" "$@"
fi

# --- the local sandbox ------------------------------------------------------
state="$root/build/sandbox-run"
mkdir -p "$state"
chmod 0700 "$state"  # sandbox.out holds the control port's token
sandbox_pid=""
bot_pid=""
cleanup() {
  [ -n "$bot_pid" ] && kill "$bot_pid" 2>/dev/null && wait "$bot_pid" 2>/dev/null
  [ -n "$sandbox_pid" ] && kill "$sandbox_pid" 2>/dev/null && wait "$sandbox_pid" 2>/dev/null
  return 0
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The sandbox stops when its standard input closes: when this script ends, however it ends.
# Only this script holds the pipe's write end (descriptor 3); every other child is started
# with it closed, or a killed script would leave the sandbox and the bot running.
rm -f "$state/sandbox.in"
mkfifo "$state/sandbox.in"
python3 tests/sandbox/oscar_sandbox.py --exit-on-stdin-eof --account 1001:botpass \
  --account 1002:visitor --account 1003:alarm <"$state/sandbox.in" >"$state/sandbox.out" \
  2>"$state/sandbox.err" &
sandbox_pid=$!
exec 3>"$state/sandbox.in"
ports=""
for _ in $(seq 100); do
  ports=$(grep -m1 '^SANDBOX ' "$state/sandbox.out" || true)
  [ -n "$ports" ] && break
  sleep 0.1
done
if [ -z "$ports" ]; then
  echo "run.sh: the sandbox server did not start:" >&2
  cat "$state/sandbox.err" >&2
  exit 1
fi
login_port=$(sed -n 's/.*login=\([0-9]*\).*/\1/p' <<<"$ports")
control_port=$(sed -n 's/.*control=\([0-9]*\).*/\1/p' <<<"$ports")
control_token=$(sed -n 's/.*token=\([0-9a-f]*\).*/\1/p' <<<"$ports")
server="127.0.0.1:$login_port"

# A small reply table for the demonstration, unless one is given.
table_args=()
if ! has_option --table "$@"; then
  table="$state/base.orb"
  printf 'hi\r\nHello! I am Parrotine, an answering bot.\r\n\r\nhelp\r\nTry: hi, 911\r\n\r\n' >"$table"
  table_args=(--table "$table")
fi
alarm_args=()
has_option --alarm "$@" || alarm_args=(--alarm 1003)
connect_args=()
[ ${#face[@]} -eq 0 ] && connect_args=(--connect)

control() {  # one command on the sandbox's control port, after its token
  CONTROL_TOKEN="$control_token" python3 - "$control_port" "$1" 3>&- <<'PY'
import os, socket, sys
with socket.create_connection(("127.0.0.1", int(sys.argv[1])), 30) as s:
    f = s.makefile("rw")
    f.write("TOKEN %s\n%s\n" % (os.environ["CONTROL_TOKEN"], sys.argv[2]))
    f.flush()
    if f.readline().strip() != "OK":
        sys.exit("run.sh: the sandbox refused the control token")
    print(f.readline().strip())
PY
}

echo "== sandbox OSCAR server on $server (bot 1001, visitor 1002, alarm 1003)"
PARROTINE_PASSWORD=botpass "$exe" "${face[@]}" --server "$server" --uin 1001 \
  "${alarm_args[@]}" "${table_args[@]}" "${connect_args[@]}" "$@" 3>&- &
bot_pid=$!
if [[ $(control "wait_online 1001 timeout=30") != OK* ]]; then
  echo "run.sh: the bot did not sign on to the sandbox" >&2
  exit 1
fi
visitor=(python3 "$root/tests/sandbox/visitor.py" --server "$server" --uin 1002 --password visitor
         --to 1001)
echo "== the bot is online; the visitor sends 911 and the bot answers:"
"${visitor[@]}" --send 911 --expect-replies 1 --timeout 10 3>&- || true
if [ ${#face[@]} -eq 0 ] && ! has_option --table "$@"; then
  echo "== the window starts with an empty table: press Загрузить to load $table"
fi
echo "== chat with the bot from another terminal (try hi, help, 911):"
command=$(printf '%q ' "${visitor[@]}")
echo "   ${command% }"
echo "== Ctrl-C stops the bot and the sandbox."
wait "$bot_pid" || true
bot_pid=""
