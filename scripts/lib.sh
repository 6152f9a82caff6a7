# Shared pieces of the repository's scripts. Source it with the repository
# root as the working folder:  . scripts/lib.sh
# The check-* scripts start with  . "$(dirname "$0")/lib.sh" && check_prologue

# TAP-style check lines: `ok` counts a passed check, `fail` ends the script.
checks=0
ok() {
  checks=$((checks + 1))
  echo "ok $checks - $*"
}
fail() {
  echo "not ok - $*" >&2
  exit 1
}

# Makes a scratch folder, $work, removed on every way out of the script after
# the commands given to `on_exit` have run.
exit_hooks=()
on_exit() { exit_hooks+=("$*"); }
run_exit_hooks() {
  local hook
  for hook in "${exit_hooks[@]}"; do eval "$hook"; done
  rm -rf "$work"
}
make_work() {
  work=$(mktemp -d)
  trap run_exit_hooks EXIT
}

# The start of every check-* script: strict mode, the repository root as the
# working folder (and in $repo), every package of scripts/install-deps
# installed, and a scratch folder $work that goes on every way out.
check_prologue() {
  set -euo pipefail
  cd "$(dirname "${BASH_SOURCE[0]}")/.."
  repo=$PWD
  scripts/install-deps >/dev/null
  make_work
}

# Prints the lines of the fenced code blocks of a Markdown file that stand
# between the markers <!-- NAME: begin --> and <!-- NAME: end -->, without
# the fences.
marked_code() { # file name
  awk -v begin="<!-- $2: begin -->" -v end="<!-- $2: end -->" '
    $0 == begin { inside = 1; next }
    $0 == end { inside = 0 }
    inside && /^```/ { block = !block; next }
    inside && block' "$1"
}

# Installs those of the Debian packages named that are missing, telling which
# on standard error; `name` prefixes the messages. Needs root when one is.
install_packages() {
  local name=$1 package status
  shift
  local missing=()
  for package in "$@"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ $status == "install ok installed" ]] || missing+=("$package")
  done
  [[ ${#missing[@]} -gt 0 ]] || return 0
  local command=(apt-get -o DPkg::Lock::Timeout=300 install -y --no-install-recommends "${missing[@]}")
  echo "$name: ${command[*]}" >&2
  if [[ $(id -u) -ne 0 ]]; then
    echo "$name: run this as root (or run the line above with sudo)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  "${command[@]}" >&2
}

# Builds the optimised tool alone (preset `package`) into build/pkg; the build
# log is shown only when the build fails.
build_package() {
  local log
  log=$(mktemp)
  if ! { cmake --preset package && cmake --build --preset package -j 2; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    fail "the release build in build/pkg failed"
  fi
  rm -f "$log"
}
