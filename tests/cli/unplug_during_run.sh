#!/bin/sh
# Runs a command (kestrun-cli and its arguments) as if the files it names
# whose names begin with "unplugged" were taken away while it runs, like
# clips on a card pulled out during the job: they go the first time the
# command starts ffmpeg (after the clips were probed, when the song is
# decoded), and come back once the command has ended, so that the user's
# files end as they began. Exits with the command's status.
#   sh unplug_during_run.sh COMMAND [ARGUMENT...]
set -u
stash=$(mktemp -d)
mkdir "$stash/bin" "$stash/away"
: >"$stash/list"
for arg in "$@"; do
  case $(basename -- "$arg") in
    unplugged*) printf '%s\n' "$arg" >>"$stash/list" ;;
  esac
done
real_ffmpeg=$(command -v ffmpeg)

cat >"$stash/bin/ffmpeg" <<EOF
#!/bin/sh
# Only the first of the ffmpeg processes takes the files away.
if mkdir "$stash/taken" 2>/dev/null; then
  n=0
  while IFS= read -r file; do
    n=\$((n + 1))
    mv -- "\$file" "$stash/away/\$n"
  done <"$stash/list"
fi
exec "$real_ffmpeg" "\$@"
EOF
chmod +x "$stash/bin/ffmpeg"

PATH="$stash/bin:$PATH" "$@"
status=$?

n=0
while IFS= read -r file; do
  n=$((n + 1))
  if [ -e "$stash/away/$n" ]; then mv -- "$stash/away/$n" "$file"; fi
done <"$stash/list"
rm -rf "$stash"
exit "$status"
