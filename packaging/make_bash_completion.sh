#!/usr/bin/env bash
# Usage: make_bash_completion.sh KESTRUN_CLI OUTPUT
#
# Writes the bash completion of kestrun-cli to OUTPUT, made from the program's
# own --help, as its manual page is: the commands, each command's options, the
# values of the options that take one of a few words, and file or folder names
# for the options that take them.
set -euo pipefail
cli=$1
output=$2

# The commands: the lines under "Subcommands:" in the program's help.
commands=$("$cli" --help | awk '/^Subcommands:/ { on = 1; next } on && /^  [a-z]/ { print $1 } on && /^$/ { exit }')
[ -n "$commands" ] || { echo "make_bash_completion.sh: $cli --help names no commands" >&2; exit 1; }

# For one command's help, one line per option:
#   names TAB value-kind TAB choices
# where value-kind is "", FILE, DIR, FILE_OR_FOLDER, TEXT, NUMBER... and choices
# are the words after "one of" in the option's description.
options_of() {
  "$cli" "$1" --help | awk '
    function flush() { if (names != "") print names "\t" kind "\t" choices; names = ""; kind = ""; choices = "" }
    function read_choices(text) {
      if (match(text, /one of [^)]*\)/)) {
        list = substr(text, RSTART + 7, RLENGTH - 8); gsub(/,/, "", list); choices = list
      }
    }
    /^  -/ {
      flush()
      # The names take the first 30 columns, padded with blanks; longer
      # names have the whole line, and their description the next.
      left = $0; desc = ""
      if (length($0) > 30 && substr($0, 30, 1) == " " && substr($0, 31, 1) != "-") {
        left = substr($0, 1, 30); desc = substr($0, 31)
      }
      n = split(left, words, /[ ,]+/)
      for (i = 1; i <= n; i++) {
        if (words[i] ~ /^-/) names = names (names == "" ? "" : " ") words[i]
        else if (words[i] != "" && kind == "" && words[i] != "REQUIRED" && words[i] != "...") kind = words[i]
      }
      read_choices(desc)
      next
    }
    /^                / && names != "" { read_choices($0); next }
    { flush() }
    END { flush() }'
}

{
  echo "# bash completion for kestrun-cli. Made from \"kestrun-cli --help\" by"
  echo "# packaging/make_bash_completion.sh; do not edit."
  echo
  echo "_kestrun_cli() {"
  echo '  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} command="" i'
  echo '  for ((i = 1; i < COMP_CWORD; i++)); do'
  echo '    case ${COMP_WORDS[i]} in'
  echo "      $(tr '\n' '|' <<<"$commands" | sed 's/|$//'))"
  echo '        command=${COMP_WORDS[i]}'
  echo '        break'
  echo '        ;;'
  echo '    esac'
  echo '  done'
  echo '  local options words=""'
  echo '  case $command in'
  echo '    "")'
  echo "      COMPREPLY=(\$(compgen -W \"$(tr '\n' ' ' <<<"$commands")-h --help --version\" -- \"\$cur\"))"
  echo '      return'
  echo '      ;;'
  for command in $commands; do
    all_names=""
    echo "    $command)"
    echo '      case $prev in'
    while IFS=$'\t' read -r names kind choices; do
      all_names="$all_names $names"
      pattern=$(sed 's/ /|/g' <<<"$names")
      if [ -n "$choices" ]; then
        echo "        $pattern) words=\"$choices\" ;;"
      else
        case $kind in
          FILE | FILE_OR_FOLDER) echo "        $pattern) words=@files ;;" ;;
          DIR) echo "        $pattern) words=@folders ;;" ;;
          "") ;;
          *) echo "        $pattern) words=@value ;;" ;;
        esac
      fi
    done < <(options_of "$command")
    echo '      esac'
    echo "      options=\"${all_names# }\""
    echo '      ;;'
  done
  echo '  esac'
  echo '  case $words in'
  echo '    @files) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- "$cur")) ;;'
  echo '    @folders) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -d -- "$cur")) ;;'
  echo '    @value) COMPREPLY=() ;;'
  echo '    "")'
  echo '      # After a list of clips, or at an option.'
  echo '      if [[ $cur == -* ]]; then'
  echo '        COMPREPLY=($(compgen -W "$options" -- "$cur"))'
  echo '      else'
  echo '        compopt -o filenames 2>/dev/null'
  echo '        COMPREPLY=($(compgen -f -- "$cur"))'
  echo '      fi'
  echo '      ;;'
  echo '    *) COMPREPLY=($(compgen -W "$words" -- "$cur")) ;;'
  echo '  esac'
  echo "}"
  echo "complete -F _kestrun_cli kestrun-cli"
} >"$output.tmp"
bash -n "$output.tmp"
mv "$output.tmp" "$output"
