# bash completion for korva: its options, the switches of a run, NETWORKID= with the
# numbers of the networks configured here, and file names after --report and --show.
# Installed as share/bash-completion/completions/korva; or source it from ~/.bashrc.

# Whether the current directory is a BBS's main directory (holds syspaths.cfg, in any
# letter case, as korva finds it). compgen, as a plain glob would stop the function
# under "shopt -s failglob".
_korva_in_main_directory() {
  local f
  while IFS= read -r f; do
    [[ -f $f ]] && return 0
  done < <(compgen -G '[Ss][Yy][Ss][Pp][Aa][Tt][Hh][Ss].[Cc][Ff][Gg]')
  return 1
}

# The network numbers "korva --networks" prints, one a line; nothing outside a main
# directory. $1: the korva being completed, as typed.
_korva_network_numbers() {
  local korva=$1 number name
  _korva_in_main_directory || return 0
  [[ $korva == "~/"* ]] && korva=$HOME/${korva#"~/"}
  command -v "$korva" >/dev/null 2>&1 || return 0
  while IFS=$'\t' read -r number name; do
    [[ -n $number ]] && printf '%s\n' "$number"
  done < <("$korva" --networks 2>/dev/null </dev/null)
}

# Adds to COMPREPLY each word after the first two arguments that begins with $2,
# ignoring letter case, prefixed with $1.
_korva_offer() {
  local prefix=$1 typed=${2^^} word
  shift 2
  for word; do
    [[ ${word^^} == "$typed"* ]] && COMPREPLY+=("$prefix$word")
  done
}

# File names that begin with $2, prefixed with $1.
_korva_files() {
  compopt -o filenames 2>/dev/null
  local name
  while IFS= read -r name; do COMPREPLY+=("$1$name"); done < <(compgen -f -- "$2")
}

_korva() {
  COMPREPLY=()
  local cur=${COMP_WORDS[COMP_CWORD]} prev="" before=""
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  ((COMP_CWORD > 1)) && before=${COMP_WORDS[COMP_CWORD - 2]}

  # KEY=VALUE: with "=" in COMP_WORDBREAKS (the default) the words come as KEY, =,
  # VALUE and only VALUE is replaced; otherwise as one word, replaced whole.
  local key="" value="" prefix=""
  if [[ $cur == "=" ]]; then
    key=$prev
  elif [[ $prev == "=" ]]; then
    key=$before value=$cur
  elif [[ $cur == *=* ]]; then
    key=${cur%%=*} value=${cur#*=} prefix="$key="
  fi
  if [[ -n $key ]]; then
    case $key in
      --report | --show) _korva_files "$prefix" "$value" ;;
      *) [[ ${key^^} == NETWORKID ]] && _korva_offer "$prefix" "$value" $(_korva_network_numbers "${COMP_WORDS[0]}") ;;
    esac
    return 0
  fi

  case $prev in
    --report | --show)
      _korva_files "" "$cur"
      return 0
      ;;
  esac

  # The items of a run already on the line are not offered again; like the run, find
  # them anywhere in the other words, in any letter case.
  local i others=""
  for ((i = 1; i < ${#COMP_WORDS[@]}; i++)); do
    ((i == COMP_CWORD)) || others+=" ${COMP_WORDS[i]^^}"
  done
  local items=() item
  for item in NETWORKID /AUTO /RENAME /VERIFY /RESUBSCRIBE; do
    [[ $others == *"$item"* ]] || items+=("$item")
  done
  items=("${items[@]/#NETWORKID/NETWORKID=}")

  case $cur in
    -*) _korva_offer "" "$cur" --help --version --dry-run --quiet --list --json --check --networks --receipts --wait \
      --report --show ;;
    *) _korva_offer "" "$cur" "${items[@]}" ;;
  esac
  # NETWORKID= alone: the number follows without a blank.
  [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
  return 0
}

complete -F _korva korva
