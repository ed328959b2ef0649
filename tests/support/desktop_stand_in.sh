#!/bin/sh
# Stands in, while the tests run, for a desktop program that the code may
# start (a file manager, a URL opener, DaVinci Resolve, the preview player):
# desktop_guard.cmake puts a copy under each such name in a folder that comes
# first on every test's PATH. It starts nothing: it adds a line to calls.log
# beside it (the test process, the program with its arguments, the test's
# command line, which names the test) and fails.
test_process=${KESTRUN_TEST_PID:-$PPID}
test_command=$(tr '\0' ' ' 2>/dev/null <"/proc/$test_process/cmdline")
printf '%s\t%s\t%s\n' "$test_process" "${0##*/} $*" "${test_command% }" >>"${0%/*}/calls.log"
exit 1
