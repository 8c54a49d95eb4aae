#!/usr/bin/env bash
# Shows that the tests are sealed from the user's own state: records
# planted in the state folder of the user who runs them change no test's
# result, and the tests leave that folder as they found it. The user's
# state folder here is one made for the purpose (planting in the real one
# would reach every other run of the tests on the machine); to the test
# programs it is the user's, given as XDG_STATE_HOME and HOME are.
#   planted_state_test.sh BUILD-DIR
set -uo pipefail
build=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/blevox-planted-XXXXXX") || exit 1
# The user's folders on another file system where there is one, so that
# the planted records do not take the very numbers they are planted for.
user=$(mktemp -d /dev/shm/blevox-planted-user-XXXXXX 2>/dev/null) || { user=$work/user; mkdir "$user"; }
trap 'rm -rf "$work" "$user"' EXIT
chmod 755 "$work"
mkdir -p "$user/home/.local/state" "$user/state" "$work/tmp"
chmod 1777 "$work/tmp"

# Records as an earlier killed run of the release before leaves them: they
# carry no birth, so one that named a test file's number would refuse it
# ("does not match this file"). Planted for the numbers the next files on
# the tests' file system are likely to get, and in both places a state
# folder may be.
probe=$(mktemp -d "$work/tmp/blevox-XXXXXX")/probe
: >"$probe"
device=$(stat -c %d "$probe")
number=$(stat -c %i "$probe")
rm -rf "$(dirname "$probe")"
python3 - "$user/state/blevox" "$user/home/.local/state/blevox" "$device" "$number" <<'PY'
import os, struct, sys, zlib
folders, device, number = sys.argv[1:3], int(sys.argv[3]), int(sys.argv[4])
for folder in folders:
    os.makedirs(folder, mode=0o700, exist_ok=True)
    for index in range(max(1, number - 512), number + 3584):
        start = b"not the test's file"
        h = b"BLEVOXJ2" + struct.pack("<QQQI", 7, index, 26, len(start)) + start
        h += struct.pack("<I", zlib.crc32(h))
        name = os.path.join(folder, "journal-%016x-%016x" % (device, index))
        with open(name, "wb") as f:
            f.write(h)
        os.chmod(name, 0o600)
    os.makedirs(os.path.join(folder, "run-%016x-%016x" % (device, number)), mode=0o700, exist_ok=True)
PY
snapshot() { (cd "$user" && find . -printf '%p %y %m %s %T@\n' | sort && find . -type f -exec md5sum {} + | sort); }
before=$(snapshot)

passed=0 failed=0
run() {
  local name=$1; shift
  if env XDG_STATE_HOME="$user/state" HOME="$user/home" TMPDIR="$work/tmp" TEST_TMPDIR="$work/tmp" "$@" \
    >"$work/out" 2>&1; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1)); echo "FAILED with planted records: $name"; tail -n 30 "$work/out"
  fi
}
# Then once more with a state folder that another user could have written,
# which a test that looked there at all would be told about.
for round in records untrusted; do
  if [ "$round" = untrusted ]; then chmod 0777 "$user/state/blevox" "$user/home/.local/state/blevox"; before=$(snapshot); fi
  run "journal_tests ($round)" "$build/conversion/journal/journal_tests"
  run "files_tests ($round)" "$build/conversion/files/files_tests"
  run "batch_tests ($round)" "$build/batch/batch_tests" \
    --gtest_filter='ManyFilesTest.TwoRunsAtOnceNeverBothConvertAFile:Moments/StopSignalsTest.*/IntAfter10:NoRecordBeside*'
  after=$(snapshot)
  if [ "$before" != "$after" ]; then
    failed=$((failed + 1)); echo "the user's state folder changed ($round):"; diff <(echo "$before") <(echo "$after") | head -20
  else
    passed=$((passed + 1))
  fi
done
echo "planted state: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
