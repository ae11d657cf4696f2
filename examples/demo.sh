#!/bin/sh
# make demo: the main job on a fresh copy of the sample BBS.
# Usage: demo.sh PATH-TO-KORVA [SWITCHES...]
set -eu
korva=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift
switches=${*:-/AUTO}
here=$(cd "$(dirname "$0")" && pwd)
mailtool=$(dirname "$korva")/korva-mail

# Each demo leaves its copy for a closer look and removes those of earlier demos:
# only directories of its own name pattern, of this user, that hold its marker file.
tmp=${TMPDIR:-/tmp}
marker=.korva-demo
marker_text="A copy of the sample BBS made by korva's examples/demo.sh"
removed=0
for old in "$tmp"/korva-demo-??????; do
  [ -d "$old" ] && [ ! -L "$old" ] && [ -O "$old" ] || continue
  [ -f "$old/$marker" ] && [ ! -L "$old/$marker" ] || continue
  [ "$(head -n 1 "$old/$marker")" = "$marker_text" ] || continue
  rm -rf "$old" && removed=$((removed + 1))
done

work=$(mktemp -d "$tmp/korva-demo-XXXXXX")
echo "$marker_text" > "$work/$marker"
mkdir -p "$work/dos"
cp -R "$here/sample/ZYNK" "$work/dos/"
python3 "$here/make_binaries.py" "$work/dos/ZYNK"
cp -R "$work/dos/ZYNK" "$work/before"

echo "Sample BBS copied to $work/dos/ZYNK (drive C: is $work/dos)"
case $removed in
  0) ;;
  1) echo "The copy of the previous demo was removed." ;;
  *) echo "The copies of $removed earlier demos were removed." ;;
esac
echo "Running: korva NETWORKID=1 $switches"
echo "------------------------------------------------------------------------"
status=0
(cd "$work/dos/ZYNK" && "$korva" NETWORKID=1 $switches) || status=$?
echo "------------------------------------------------------------------------"
echo "Exit status: $status"
echo
echo "What the run changed:"
(cd "$work/before" && find . -type f | sort) > "$work/files.before"
(cd "$work/dos/ZYNK" && find . -type f | sort) > "$work/files.after"
comm -23 "$work/files.before" "$work/files.after" | sed 's|^\./|  removed  |'
comm -13 "$work/files.before" "$work/files.after" | sed 's|^\./|  added    |'
comm -12 "$work/files.before" "$work/files.after" | while read -r f; do
  cmp -s "$work/before/$f" "$work/dos/ZYNK/$f" || echo "  changed  ${f#./}"
done
for log in DATA/NETWORK.LOG; do
  if [ -f "$work/dos/ZYNK/$log" ]; then
    echo
    echo "$log:"
    sed 's/\r$//; s/^/  /' "$work/dos/ZYNK/$log"
  fi
done
if ! cmp -s "$work/before/NET1/SUBSLIST.NET" "$work/dos/ZYNK/NET1/SUBSLIST.NET"; then
  echo
  echo "NET1/SUBSLIST.NET, lines added:"
  tail -n +"$(($(wc -l < "$work/before/NET1/SUBSLIST.NET") + 1))" "$work/dos/ZYNK/NET1/SUBSLIST.NET" | sed 's/\r$//; s/^/  /'
fi
for list in "$work"/dos/ZYNK/NET1/K*.NET; do
  [ -f "$list" ] || continue
  echo
  echo "NET1/$(basename "$list"): $(tr -d '\r' < "$list" | tr '\n' ' ')"
done
if [ -x "$mailtool" ]; then
  for packet in DATA/SPOOL.NET DATA/LOCAL.NET; do
    if [ -f "$work/dos/ZYNK/$packet" ]; then
      echo
      echo "$packet (requests for the network mail software):"
      "$mailtool" list "$work/dos/ZYNK/$packet" | sed 's/^/  /'
    fi
  done
  echo
  echo "MSGS/EMAIL.DAT (subjects after the run):"
  "$mailtool" list --subjects "$work/dos/ZYNK/MSGS/EMAIL.DAT" | sed 's/^/  /'
fi
echo
echo "The tree stays in $work for a closer look, until the next demo removes it."
exit "$status"
