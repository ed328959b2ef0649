#!/bin/sh
# The two ends of the DesktopGuard test fixture, over the record that the
# desktop program stand-ins (desktop_stand_in.sh) write.
#   desktop_calls.sh clear RECORD   empties it before the tests run
#   desktop_calls.sh check RECORD   fails, listing them, when any test started
#                                   a desktop program
set -eu
record=$2
case $1 in
  clear) : >"$record" ;;
  check)
    if [ -s "$record" ]; then
      echo "Tests started desktop programs (test process, program and arguments, test command):"
      cat "$record"
      exit 1
    fi
    echo "No test started a desktop program."
    ;;
  *)
    echo "usage: desktop_calls.sh clear|check RECORD" >&2
    exit 2
    ;;
esac
