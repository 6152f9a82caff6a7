# bash completion for tessaline                              -*- shell-script -*-

_tessaline() {
  local cur prev words cword
  if declare -F _init_completion >/dev/null; then
    _init_completion || return
  else
    COMPREPLY=()
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
  fi

  local options='--out --format --quality --max --suffix --overwrite --json --quiet --recursive --help --version'
  local formats='jpeg png heic webp'
  local images='jpg|jpeg|png|heic|heif|tif|tiff|webp|gif|bmp'

  if ((cword == 1)); then
    COMPREPLY=($(compgen -W 'compress batch help --help --version' -- "$cur"))
    return
  fi

  case $prev in
    --out)
      if declare -F _filedir >/dev/null; then
        _filedir -d
      else
        local IFS=$'\n'
        COMPREPLY=($(compgen -d -- "$cur"))
      fi
      return
      ;;
    --format)
      COMPREPLY=($(compgen -W "$formats" -- "$cur"))
      return
      ;;
    --quality | --max | --suffix)
      return
      ;;
  esac

  case ${words[1]} in
    compress | batch) ;;
    *) return ;;
  esac

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi

  if declare -F _filedir >/dev/null; then
    _filedir "$images"
  else
    local IFS=$'\n'
    COMPREPLY=($(compgen -d -- "$cur") $(shopt -s extglob; compgen -f -X "!*.@($images|${images^^})" -- "$cur"))
  fi
} &&
  complete -F _tessaline tessaline

# ex: filetype=sh
