#!/bin/sh
# make demo-network: the road of a subscription across three BBSes of one network,
# each a copy of the sample BBS, with korva-mail carrying the mail between them.
#   subscriber   node 27, the sample itself (Nightjar BBS)
#   host         node 5, hosts Astronomy (100230) and Retro Computing (100100)
#   coordinator  node 1, keeps SUBSLIST.NET ("SC" in BBSLIST.NET)
# Usage: demo_network.sh BUILD-DIR
set -eu
build=$(cd "${1:-build}" && pwd)
korva=$build/korva
mail=$build/korva-mail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/korva-network-XXXXXX")

# Keys for the selection screen in plain mode (read as printf formats).
down='\033[B'
repeat() { i=0; while [ "$i" -lt "$2" ]; do printf '%s' "$1"; i=$((i + 1)); done; }
# The message-base dialog: group A, 200 messages, levels 10/20, the rest empty or no.
base_answers='A200\n10\n20\n0\n\n0\nH0\n0\n0\nN'
answers=$(repeat "$base_answers" 4)

# The place of a sub on the selection screen: the sub lines of SUBSLIST.NET in file
# order, without the numbers 100-199, which korva leaves out.
sub_place() {
  awk -v title="$1" '
    substr($0, 9, 1) ~ /[0-9]/ && substr($0, 10, 1) == " " {
      number = substr($0, 1, 9) + 0
      if (number >= 100 && number <= 199) next
      place++
      if (title != "" && substr($0, 21) ~ "^" title) { print place; exit }
    }
    END { if (title == "") print place }' "$work/subscriber/ZYNK/NET1/SUBSLIST.NET"
}

step() { printf '\n== %s\n' "$*"; }
say() { printf '   %s\n' "$*"; }

# korva TREE KEYS SWITCHES...: one run in the tree's main directory; its screen
# output goes to TREE.out, and a failed run shows it and stops the demo.
run_korva() {
  tree=$1 keys=$2
  shift 2
  say "korva $(echo NETWORKID=1 "$@") on the $tree"
  if ! (cd "$work/$tree/ZYNK" && printf "$keys" | KORVA_DRIVE_C="$work/$tree" "$korva" NETWORKID=1 "$@") \
      >"$work/$tree.out" 2>&1; then
    cat "$work/$tree.out"
    echo "korva failed on the $tree; the trees stay in $work"
    exit 1
  fi
}

# The requests a tree's run left in its packets for the mail software.
show_sent() {
  found=no
  for packet in SPOOL.NET LOCAL.NET; do
    file=$work/$1/ZYNK/DATA/$packet
    if [ -s "$file" ]; then
      found=yes
      "$mail" list "$file" | sed 's/^/   sent: /'
    fi
  done
  [ "$found" = yes ] || say "sent: no request"
}

# The requests marked done in a tree's e-mail store; show_applied TREE N shows those
# after the first N.
done_count() { "$mail" list --subjects "$work/$1/ZYNK/MSGS/EMAIL.DAT" | grep -c ': Done ' || true; }
show_applied() {
  "$mail" list --subjects "$work/$1/ZYNK/MSGS/EMAIL.DAT" | grep ': Done ' | tail -n +"$(($2 + 1))" |
    sed 's/^/   applied: /'
}

show_file() {
  content=$(tr -d '\r' <"$work/$1/ZYNK/$2" | tr '\n' ' ')
  say "$1/ZYNK/$2: ${content:-(empty)}"
}

# New lines of a text file since its copy in $work/before.
show_new_lines() {
  old=$(wc -c <"$work/before")
  tail -c +"$((old + 1))" "$work/$1/ZYNK/$2" | tr -d '\r' | sed "s/^/   $3: /"
}

log_lines() { [ -f "$work/$1/ZYNK/DATA/NETWORK.LOG" ] && wc -l <"$work/$1/ZYNK/DATA/NETWORK.LOG" || echo 0; }
show_log_since() { tail -n +"$(($2 + 1))" "$work/$1/ZYNK/DATA/NETWORK.LOG" | tr -d '\r' | sed 's/^/   network.log: /'; }

deliver() {
  say "korva-mail deliver subscriber host coordinator"
  (cd "$work" && "$mail" deliver subscriber/ZYNK host/ZYNK coordinator/ZYNK) | sed 's/^/   /'
}

distribute() {
  say "korva-mail distribute coordinator subscriber host"
  (cd "$work" && "$mail" distribute coordinator/ZYNK subscriber/ZYNK host/ZYNK) | sed 's/^/   /'
}

# ---- Three copies of the sample --------------------------------------------------
for tree in subscriber host coordinator; do
  mkdir -p "$work/$tree"
  cp -R "$here/sample/ZYNK" "$work/$tree/"
  python3 "$here/make_binaries.py" "$work/$tree/ZYNK"
done
# The host and the co-ordinator are new members: their own node number and name, and
# none of the sample's message bases, mail, subscriber lists or history.
make_member() {
  tree=$1 node=$2 name=$3
  z=$work/$tree/ZYNK
  printf 'systemid=%s\r\nnetdir=C:\\ZYNK\\NET1\r\n' "$node" >"$z/DATA/NET.1"
  printf '%-40s%-40s' "$name" "A member of Marrowlink" | dd of="$z/MAIN.CFG" bs=80 count=1 conv=notrunc 2>/dev/null
  : >"$z/DATABASE.CFG"
  rm -f "$z"/MSGS/*.NET "$z/MSGS/EMAIL.DAT" "$z"/NET1/K*.NET
}
make_member host 5 "Lantern Rock BBS"
make_member coordinator 1 "Marrowlink Central"
# Nodes 12 and 51 take Shareware Reviews (100110) from the host.
printf '12\r\n51\r\n' >"$work/host/ZYNK/NET1/K100110.NET"

to_astronomy=$(repeat "$down" $(($(sub_place Astronomy) - 1)))

echo "Three BBSes of the Marrowlink network in $work:"
echo "  subscriber/ZYNK (node 27), host/ZYNK (node 5), coordinator/ZYNK (node 1, keeps SUBSLIST.NET)"

# ---- The road --------------------------------------------------------------------
step "1. The subscriber's sysop subscribes to Astronomy (host: node 5) and asks for a new sub"
run_korva subscriber "${to_astronomy} caTea and Biscuits\\nq${answers}"
grep 'Adding Subscription To' "$work/subscriber.out" | sed 's/^ */   dialog: /'
show_sent subscriber

step "2. The mail software delivers the requests"
deliver
say "(the sample's history says Science Fiction Books moved to node 40, so the subscriber"
say " sent that subscription again; node 40 is none of these trees: it waits in UNDELIV.NET)"

step "3. The host and the co-ordinator apply the requests addressed to them"
run_korva host "" /AUTO
show_applied host 0
show_file host NET1/K100230.NET
cp "$work/coordinator/ZYNK/NET1/SUBSLIST.NET" "$work/before"
run_korva coordinator "" /AUTO
show_applied coordinator 0
show_new_lines coordinator NET1/SUBSLIST.NET "list line added"

step "4. The co-ordinator's SUBSLIST.NET goes to every member"
distribute

step "5. The subscriber's next run: the new sub is its own (a base is set up), Astronomy stays"
run_korva subscriber "$(repeat "$down" "$(sub_place '')")q${answers}"
grep -F 'Host│Tea and Biscuits' "$work/subscriber.out" | tail -n 1 | sed 's/^/   screen: /'
grep 'Adding Subscription To' "$work/subscriber.out" | sed 's/^ */   dialog: /'
show_sent subscriber
show_file subscriber MSGS/01100230.NET

step "6. The subscriber drops Astronomy; the host takes node 27 off its list"
run_korva subscriber "${to_astronomy} q"
show_sent subscriber
deliver
applied=$(done_count host)
run_korva host "" /AUTO
show_applied host "$applied"
show_file host NET1/K100230.NET

step "7. The co-ordinator moves Retro Computing (100100) from node 5 to itself"
sed 's/^   100100         5 /   100100         1 /' "$work/coordinator/ZYNK/NET1/SUBSLIST.NET" >"$work/moved"
mv "$work/moved" "$work/coordinator/ZYNK/NET1/SUBSLIST.NET"
distribute
lines=$(log_lines subscriber)
run_korva subscriber "" /AUTO
show_log_since subscriber "$lines"
show_sent subscriber
deliver
applied=$(done_count coordinator)
run_korva coordinator "" /AUTO
show_applied coordinator "$applied"
show_file coordinator NET1/K100100.NET
say "and the subscriber's following run asks nothing again:"
run_korva subscriber "" /AUTO
show_sent subscriber

step "8. Node 51 leaves the network; the host verifies its subscriber lists"
grep -v '^@51 ' "$work/host/ZYNK/NET1/BBSLIST.NET" >"$work/left" || true
mv "$work/left" "$work/host/ZYNK/NET1/BBSLIST.NET"
lines=$(log_lines host)
run_korva host "" /AUTO /VERIFY
show_log_since host "$lines"
show_file host NET1/K100110.NET

echo
echo "The three trees stay in $work for a closer look (MSGS/MAILTEXT.TXT holds the mail texts)."
exit 0
