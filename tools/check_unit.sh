#!/usr/bin/env bash
# Checks a systemd unit of the bot (parrotine.service, or the template
# parrotine@.service, checked as an instance): `systemd-analyze verify` on a
# copy whose ExecStart names the built binary (verify wants it to exist)
# must print nothing about the unit, and its exposure must stay under 2.5.
# Usage: check_unit.sh UNIT EXECUTABLE. Exit 77 (skipped) without systemd-analyze.
set -uo pipefail
unit=$1
exe=$2
if ! command -v systemd-analyze >/dev/null; then
  echo "systemd-analyze is not installed: skipped"
  exit 77
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
name=$(basename "$unit")
# A template is checked as one of its instances.
[[ $name == *@.service ]] && name=${name%@.service}@check.service
copy="$dir/$name"
sed "s#^ExecStart=/usr/local/bin/parrotine #ExecStart=$exe #" "$unit" >"$copy"
if ! grep -q "^ExecStart=$exe " "$copy"; then
  echo "FAIL: no ExecStart=/usr/local/bin/parrotine line in $unit"
  exit 1
fi
status=0
# The man page named by Documentation= is not installed where this runs.
out=$(systemd-analyze verify --man=no "$copy" 2>&1) || status=1
# Unknown keys and bad values are only warnings: any word about the unit fails.
if grep -q "parrotine" <<<"$out"; then status=1; fi
[ -n "$out" ] && echo "$out"
if ! systemd-analyze security --offline=yes --threshold=25 "$copy" >"$dir/security" 2>&1; then
  echo "FAIL: exposure above 2.5:"
  grep -E "✗|Overall" "$dir/security"
  status=1
fi
grep "Overall" "$dir/security"
exit $status
