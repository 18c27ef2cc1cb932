#!/usr/bin/env bash
# The headless driver end to end: requests in, events and answers out, settings on disk.
set -euo pipefail
bin=$1
sanitizer=${2:-}  # a sanitized build maps far more address space than a limit allows
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir -p "$tmp/r/app/node_modules/pkg" "$tmp/r/app/packages/ui/node_modules"
printf '{"name":"app"}' > "$tmp/r/app/package.json"
head -c 2048 /dev/zero > "$tmp/r/app/node_modules/pkg/index.js"

status=0
out=$(printf '%s\n' \
  "{\"id\":1,\"cmd\":\"scan_directory\",\"args\":{\"path\":\"$tmp/r\"}}" \
  '{"id":"two","cmd":"scan_directory","bytes":true}' \
  '{"id":3,"cmd":"nope"}' \
  "{\"id\":4,\"cmd\":\"save_config\",\"args\":{\"config\":{\"lastScanPath\":\"$tmp/r\"}}}" \
  '{"id":5,"cmd":"pick_folder"}' \
  'not json' \
  | XDG_DATA_HOME="$tmp/data" "$bin" --pick "$tmp/r") || status=$?
[ "$status" = 2 ] || fail "a line that is not JSON: exit status $status"

grep -qx '{"id":"two","error":"invalid args `path` for command `scan_directory`: command scan_directory expected a value for key path but the IPC call used a bytes payload"}' <<<"$out" || fail "bytes payload: $out"
grep -qx '{"id":3,"error":"Command nope not found"}' <<<"$out" || fail "unknown command"
grep -qx '{"id":4,"ok":null}' <<<"$out" || fail "save_config"
grep -qx "{\"id\":5,\"ok\":\"$tmp/r\"}" <<<"$out" || fail "pick_folder"
grep -q '^{"id":null,"error":"invalid request' <<<"$out" || fail "bad line"
# Scan: two projects, then the end of the walk, two sizes, the end, the answer.
scan=$(grep -E '"event"|"id":1,' <<<"$out" | sed -E 's/.*"event":"([a-z-]+)".*/\1/; s/^\{"id":1.*/answer/' | tr '\n' ' ')
[ "$scan" = "project-found project-found scan-found-complete project-size-updated project-size-updated scan-complete answer " ] || fail "order: $scan"
grep -q "{\"nodeModulesPath\":\"$tmp/r/app/node_modules\",\"size\":2048,\"sizeFormatted\":\"2.0 KB\",\"sharedSize\":0}" <<<"$out" || fail "size"
[ "$(cat "$tmp/data/dev.sweepwell.app/config.json")" = "{
  \"last_scan_path\": \"$tmp/r\"
}" ] || fail "config file"
"$bin" --help | grep -q 'Usage: sweepwell-invoke' || fail "help"
"$bin" --help | grep -q 'cancel_scan' || fail "help names cancel_scan"
[ "$(XDG_DATA_HOME="$tmp/data" "$bin" --version)" = "sweepwell-invoke 1.0.0" ] || fail "version"

# Exit status: 0 when every answer is a result, 1 when any is an error.
run() { status=0; out=$(printf '%s\n' "$@" | XDG_DATA_HOME="$tmp/data" "$bin" --pick-cancel) || status=$?; }
run '{"id":1,"cmd":"cancel_scan","args":{"anything":[1]}}' '{"id":2,"cmd":"pick_folder"}' '{"id":3,"cmd":"get_config","bytes":"no"}'
[ "$status" = 0 ] || fail "all answered: exit status $status: $out"
grep -qx '{"id":1,"ok":null}' <<<"$out" || fail "cancel_scan: $out"
grep -qx '{"id":2,"ok":null}' <<<"$out" || fail "pick cancelled: $out"
for bad in '{"id":1,"cmd":"nope"}' '{"id":1,"cmd":"scan_directory","args":{"path":"/no/such/place"}}' '[1]'; do
  run '{"id":0,"cmd":"get_config"}' "$bad"
  [ "$status" = 1 ] || fail "an error answer ($bad): exit status $status: $out"
done
# Short of address space for threads, commands answer errors (or fall back to fewer
# threads); the driver never aborts. Tightened until a command cannot get a thread at all.
if [ -z "$sanitizer" ]; then
  saw=no
  for kb in 48000 44000 40000 36000 32000 30000 28000 26000 24000 22000 20000 18000 16000; do
    status=0
    out=$( (ulimit -v $kb; printf '%s\n' '{"id":1,"cmd":"get_config"}' \
      "{\"id\":2,\"cmd\":\"scan_directory\",\"args\":{\"path\":\"$tmp/r\"}}" | XDG_DATA_HOME="$tmp/data" "$bin") 2>&1) || status=$?
    [ "$status" -le 1 ] || fail "with $kb KiB of address space: exit status $status: $out"
    if grep -q '"error":"could not start the command: ' <<<"$out"; then saw=yes; break; fi
    grep -q '"id":2,"ok":null' <<<"$out" && { grep -q '"event":"scan-complete"' <<<"$out" || fail "$kb KiB: no scan-complete"; }
  done
  [ "$saw" = yes ] || fail "no limit kept a command from its thread"
fi
echo "invoke: 1 passed, 0 failed"
