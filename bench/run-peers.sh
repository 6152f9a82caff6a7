#!/usr/bin/env bash
# Peer benchmark: tessaline against the tools a user would pick instead, on the
# same camera photos, doing the same work: decode, upright, Lanczos resize to
# a longest side of 1600, encode at quality 70 (PNG is lossless). Four
# workloads: JPEG->JPEG, JPEG->WebP, JPEG->HEIC, JPEG->PNG.
#
#   tessaline    one `tessaline batch` invocation over all photos (how it is used)
#   before       the same with an earlier build (TESSALINE_BEFORE), when given
#   imagemagick  `convert -auto-orient -filter Lanczos -resize 1600x1600>`, once per file
#   vips         `vips resize --kernel lanczos3` at the per-file scale, once per file
#                (no shrink-on-load; `vips resize` does not autorotate, so the
#                three photos with EXIF orientation 6 come out sideways, with the
#                same pixel count)
#   thumbnail    `vips thumbnail --size down`, once per file: libvips' own
#                thumbnailer, which decodes JPEGs at a reduced size
#                (shrink-on-load) and turns them upright
#   imagemagick_par, vips_par, thumbnail_par
#                the same three commands, one process per file, as many files at
#                a time as there are CPUs (GNU parallel -j $(nproc)): the peers at
#                the core use tessaline has; the three above run one file at a time
#   sharp        the Node.js library over all photos in one process, as many
#                files at a time as there are CPUs (bench/sharp-batch.js; no
#                HEVC encoder in its packaged build, so no HEIC)
#   floor        djpeg full decode of the original + cjpeg / cwebp / heif-enc /
#                pnmtopng of a copy resized beforehand, outside the timing: no
#                resize and no colour work, so a floor rather than a peer
#
# With TESSALINE_BEFORE, three more workloads compare the two builds alone:
# JPEG->JPEG without resizing, and JPEG->JPEG and JPEG->WebP at 1600 under
# `taskset -c 0` (one CPU).
#
# Rounds are interleaved: each round runs every tool once per workload, in an
# order that rotates from round to round; the table shows the median round.
# Wall time is taken around each tool's whole run, peak RSS with
# /usr/bin/time per invocation (the largest over files for per-file tools).
#
# Then tessaline alone: peak RSS on the two largest photos against the bound
# 2 x width x height x 4 bytes + 64 MB, and over MANY files (the photos over
# and over, through symlinks) with its resident size sampled as it runs.
#
# Prints the tables on stdout and writes bench/results/latest.tsv
# (workload, tool, images_per_second, peak_rss_kb, output_bytes). Paths in the
# printout are relative to the repository.
#
# Environment: ROUNDS (3), WORKLOADS (all: "jpeg webp heic png", and with
# TESSALINE_BEFORE "full jpeg1 webp1"), HEIC_STRIDE (4), MANY (1000), PHOTOS (../shared/corpus/photos
# beside the repo), TESSALINE (a built binary; default: build Release into
# build/bench), TESSALINE_BEFORE (an earlier build to compare against; none by
# default), RESULTS (bench/results). Run as root when packages are missing;
# the Node.js library is installed with npm into build/bench-peers.
set -euo pipefail

# Everything runs from one function, so that bash has read the whole script
# before it starts: editing the file during a run cannot derail it.
main() {

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
photos=${PHOTOS:-$repo/../shared/corpus/photos}
rounds=${ROUNDS:-3}
results=${RESULTS:-$here/results}
build=$repo/build/bench
quality=70
max_side=1600

# --- packages ---------------------------------------------------------------
packages=(imagemagick libvips-tools libjpeg-turbo-progs webp libheif-examples netpbm time parallel)
. "$repo/scripts/lib.sh"
install_packages run-peers "${packages[@]}"
command -v npm >/dev/null || install_packages run-peers nodejs npm
node_modules=$repo/build/bench-peers/node_modules
if [[ ! -d $node_modules/sharp ]]; then
  mkdir -p "$repo/build/bench-peers"
  cp "$here/package.json" "$repo/build/bench-peers/"
  npm install --prefix "$repo/build/bench-peers" --no-audit --no-fund --no-package-lock >&2
fi
export NODE_PATH=$node_modules

# --- tessaline --------------------------------------------------------------
if [[ -n "${TESSALINE:-}" ]]; then
  tessaline=$TESSALINE
else
  "$repo/scripts/install-deps" >&2
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTESSALINE_BUILD_TESTS=OFF \
    -DTESSALINE_BUILD_BENCH=ON >&2
  cmake --build "$build" -j2 --target tessaline >&2
  tessaline=$build/tessaline
fi
[[ -x "$tessaline" ]] || { echo "run-peers: no tessaline binary at $tessaline" >&2; exit 1; }
before=${TESSALINE_BEFORE:-}
[[ -z "$before" || -x "$before" ]] || { echo "run-peers: no tessaline binary at $before" >&2; exit 1; }

mapfile -t inputs < <(find -L "$photos" -maxdepth 1 -type f \( -iname '*.jpg' -o -iname '*.jpeg' \) | sort)
count=${#inputs[@]}
[[ $count -gt 0 ]] || { echo "run-peers: no JPEG photos in $photos" >&2; exit 1; }

work=$(mktemp -d /tmp/tessaline-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
stderr_log=$work/stderr.log

# A workload: its output format, whether it resizes, how many CPUs, and the
# tools that run it.
workloads=(jpeg webp heic png)
declare -A workload_name=([jpeg]="JPEG→JPEG" [webp]="JPEG→WebP" [heic]="JPEG→HEIC" [png]="JPEG→PNG"
  [full]="JPEG→JPEG, no resize" [jpeg1]="JPEG→JPEG, 1 CPU" [webp1]="JPEG→WebP, 1 CPU")
declare -A workload_format=([jpeg]=jpeg [webp]=webp [heic]=heic [png]=png [full]=jpeg [jpeg1]=jpeg [webp1]=webp)
declare -A workload_tools
peers="imagemagick imagemagick_par vips vips_par thumbnail thumbnail_par"
cpus=$(nproc)
mine="tessaline${before:+ before}"
workload_tools[jpeg]="$mine $peers sharp floor"
workload_tools[webp]="$mine $peers sharp floor"
workload_tools[heic]="$mine $peers floor"
workload_tools[png]="$mine $peers sharp floor"
if [[ -n "$before" ]]; then
  workloads+=(full jpeg1 webp1)
  for w in full jpeg1 webp1; do workload_tools[$w]="tessaline before"; done
fi
# WORKLOADS picks some of them (e.g. "jpeg full" after a change to the JPEG
# encoder); then the memory measurements are left out too.
if [[ -n "${WORKLOADS:-}" ]]; then
  read -r -a workloads <<<"$WORKLOADS"
fi

now_ns() { date +%s%N; }
# A path as the repository sees it: relative to its root.
shown_path() { realpath -m --relative-to="$repo" "$1"; }

# timed RSSLOG STDOUT COMMAND...: runs COMMAND under /usr/bin/time, its
# standard output to STDOUT, and appends "seconds max_rss_kb" to RSSLOG.
timed() {
  local rsslog=$1 out=$2
  shift 2
  if ! /usr/bin/time -a -o "$rsslog" -f '%e %M' "$@" >"$out" 2>>"$stderr_log"; then
    echo "run-peers: failed: $*" >&2
    tail -n 20 "$stderr_log" >&2
    exit 1
  fi
}

max_rss() { awk 'BEGIN { m = 0 } $2 > m { m = $2 } END { print m }' "$1"; }
folder_bytes() { find "$1" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }

# --- machine ----------------------------------------------------------------
echo "# tessaline peer benchmark"
echo "date:      $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "machine:   $(lscpu | sed -n 's/^Model name: *//p' | head -n 1), $(nproc) cores," \
  "$(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)," \
  "$(. /etc/os-release && echo "$PRETTY_NAME"), kernel $(uname -r)"
echo "tessaline: $("$tessaline" --version 2>&1 | head -n 1), commit $(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown)"
[[ -z "$before" ]] || echo "before:    $(shown_path "$before")"
echo "peers:     $(convert -version | sed -n 's/^Version: \(ImageMagick [^ ]*\).*/\1/p'), $(vips --version)," \
  "libjpeg-turbo $(cjpeg -version 2>&1 | sed -n 's/.*version \([^ ]*\).*/\1/p' | head -n 1)," \
  "cwebp $(cwebp -version), heif-enc $(heif-enc 2>&1 | sed -n 's/.*libheif version: *//p' | head -n 1)," \
  "sharp $(node -p 'require("sharp").versions.sharp') (libvips $(node -p 'require("sharp").versions.vips'))"
echo "photos:    $count JPEGs in $(shown_path "$photos") ($(du -shL "$photos" | cut -f1))"
echo "load at start: $(uptime)"
echo

# --- preparation, outside the timing ---------------------------------------
# Per photo: the stem, the vips scale (longest side to 1600, never up) and,
# for the floor, the upright 1600 image as PPM and as uncompressed PNG.
declare -A scale
mkdir -p "$work/pre"
for input in "${inputs[@]}"; do
  stem=$(basename "${input%.*}")
  width=$(vipsheader -f width "$input")
  height=$(vipsheader -f height "$input")
  scale[$stem]=$(awk -v w="$width" -v h="$height" -v m="$max_side" \
    'BEGIN { l = (w > h) ? w : h; printf "%.9f", (l > m) ? m / l : 1 }')
  vips thumbnail "$input" "$work/pre/$stem.v" "$max_side" --size down
  vips copy "$work/pre/$stem.v" "$work/pre/$stem.ppm"
  vips copy "$work/pre/$stem.v" "$work/pre/$stem.png[compression=0]"
  rm "$work/pre/$stem.v"
done

# --- the tools --------------------------------------------------------------
# run_TOOL FORMAT OUTDIR RSSLOG; $workload is the workload being run.
run_build() {  # BINARY FORMAT OUTDIR RSSLOG
  local prefix=() size=(--max "$max_side")
  [[ $workload == *1 ]] && prefix=(taskset -c 0)
  [[ $workload == full ]] && size=()
  timed "$4" /dev/null "${prefix[@]}" "$1" batch "${current[@]}" --out "$3" --format "$2" \
    --quality "$quality" "${size[@]}" --quiet
}
run_tessaline() { run_build "$tessaline" "$@"; }
run_before() { run_build "$before" "$@"; }

run_imagemagick() {
  local input stem options=(-quality "$quality")
  # For PNG, -quality picks zlib level and row filter; its default (75: level
  # 7, adaptive filters) is what a user gets.
  [[ $1 == png ]] && options=()
  for input in "${current[@]}"; do
    stem=$(basename "${input%.*}")
    timed "$3" /dev/null convert "$input" -auto-orient -filter Lanczos -resize "${max_side}x${max_side}>" \
      "${options[@]}" "$2/$stem.$1"
  done
}

# run_libvips FORMAT OUTDIR RSSLOG OPERATION: one vips command per photo.
run_libvips() {
  local input stem target arguments
  for input in "${current[@]}"; do
    stem=$(basename "${input%.*}")
    target="$2/$stem.$1[Q=$quality]"
    [[ $1 == png ]] && target="$2/$stem.png"
    case $4 in
      resize) arguments=("${scale[$stem]}" --kernel lanczos3) ;;
      thumbnail) arguments=("$max_side" --height "$max_side" --size down) ;;
    esac
    timed "$3" /dev/null vips "$4" "$input" "$target" "${arguments[@]}"
  done
}
run_vips() { run_libvips "$@" resize; }
run_thumbnail() { run_libvips "$@" thumbnail; }

# The same per-file commands, as many files at a time as there are CPUs: GNU
# parallel starts one process per file, each under /usr/bin/time appending to
# RSSLOG (the peak is the largest single process, as for the others).
# in_parallel RSSLOG COMMAND-TEMPLATE: the template's {1} is the input, {2} the
# output stem, {3} the vips scale; one line per photo of $current.
in_parallel() {
  local rsslog=$1 input stem
  shift
  for input in "${current[@]}"; do
    stem=$(basename "${input%.*}")
    printf '%s\t%s\t%s\n' "$input" "$stem" "${scale[$stem]}"
  done >"$work/parallel-jobs"
  if ! parallel -j "$cpus" --colsep '\t' --halt now,fail=1 \
    /usr/bin/time -a -o "$rsslog" -f "'%e %M'" "$@" :::: "$work/parallel-jobs" >/dev/null 2>>"$stderr_log"; then
    echo "run-peers: failed under parallel: $*" >&2
    tail -n 20 "$stderr_log" >&2
    exit 1
  fi
}
run_imagemagick_par() {
  local options=(-quality "$quality")
  [[ $1 == png ]] && options=()
  in_parallel "$3" convert '{1}' -auto-orient -filter Lanczos -resize "${max_side}x${max_side}\>" "${options[@]}" "$2/{2}.$1"
}
run_vips_par() {
  local target="$2/{2}.$1[Q=$quality]"
  [[ $1 == png ]] && target="$2/{2}.png"
  in_parallel "$3" vips resize '{1}' "'$target'" '{3}' --kernel lanczos3
}
run_thumbnail_par() {
  local target="$2/{2}.$1[Q=$quality]"
  [[ $1 == png ]] && target="$2/{2}.png"
  in_parallel "$3" vips thumbnail '{1}' "'$target'" "$max_side" --height "$max_side" --size down
}

run_sharp() {
  timed "$3" /dev/null node "$here/sharp-batch.js" "$1" "$quality" "$max_side" "$2" "${current[@]}"
}

# Also adds the encoders' own seconds to $work/encoder-seconds.
run_floor() {
  local input stem pre start middle encode_ns=0
  for input in "${current[@]}"; do
    stem=$(basename "${input%.*}")
    pre=$work/pre/$stem
    timed "$3" /dev/null djpeg -outfile /dev/null "$input"
    start=$(now_ns)
    case $1 in
      jpeg) timed "$3" /dev/null cjpeg -quality "$quality" -progressive -outfile "$2/$stem.jpg" "$pre.ppm" ;;
      webp) timed "$3" /dev/null cwebp -quiet -q "$quality" "$pre.ppm" -o "$2/$stem.webp" ;;
      heic) timed "$3" /dev/null heif-enc -q "$quality" -o "$2/$stem.heic" "$pre.png" ;;
      png) timed "$3" "$2/$stem.png" pnmtopng "$pre.ppm" ;;
    esac
    middle=$(now_ns)
    encode_ns=$((encode_ns + middle - start))
  done
  echo "$1 $encode_ns" >>"$work/encoder-ns"
}

# --- interleaved rounds -----------------------------------------------------
# HEIC encoding (x265) is by far the slowest step of every tool, so that
# workload runs on every HEIC_STRIDE-th photo (default: every fourth) to keep
# a full run near a quarter of an hour; every tool still gets the same files.
heic_stride=${HEIC_STRIDE:-4}
photo_set() {
  current=()
  local stride=1 i
  [[ ${workload_format[$1]} == heic ]] && stride=$heic_stride
  for ((i = 0; i < count; i += stride)); do current+=("${inputs[$i]}"); done
}

: >"$work/runs"
for ((round = 1; round <= rounds; round++)); do
  echo "round $round/$rounds, load: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
  for ((w = 0; w < ${#workloads[@]}; w++)); do
    workload=${workloads[$w]}
    format=${workload_format[$workload]}
    photo_set "$workload"
    read -r -a tools <<<"${workload_tools[$workload]}"
    for ((t = 0; t < ${#tools[@]}; t++)); do
      tool=${tools[$(((t + round + w) % ${#tools[@]}))]}
      out=$work/out/$workload-$tool
      rm -rf "$out"
      mkdir -p "$out"
      rsslog=$work/rss-$format-$tool-$round
      : >"$rsslog"
      start=$(now_ns)
      "run_$tool" "$format" "$out" "$rsslog"
      end=$(now_ns)
      files=$(find "$out" -type f | wc -l)
      if [[ $files -ne ${#current[@]} ]]; then
        echo "run-peers: $tool wrote $files of ${#current[@]} $format files" >&2
        exit 1
      fi
      echo "$workload $tool $round $(((end - start) / 1000)) $(max_rss "$rsslog") $(folder_bytes "$out") $files" >>"$work/runs"
    done
  done
done

# The output sizes, checked once: the longest side of every output is 1600.
for workload in "${workloads[@]}"; do
  [[ $workload == full ]] && continue
  read -r -a tools <<<"${workload_tools[$workload]}"
  for tool in "${tools[@]}"; do
    vipsheader "$work/out/$workload-$tool"/* | awk -v m="$max_side" -v tool="$tool" '
      { split($2, size, "x"); longest = (size[1] + 0 > size[2] + 0) ? size[1] + 0 : size[2] + 0
        if (longest != m) printf "warning: %s output %s has longest side %d\n", tool, $1, longest }' >&2
  done
done

# --- tables -----------------------------------------------------------------
mkdir -p "$results"
tsv=$results/latest.tsv
printf 'workload\ttool\timages_per_second\tpeak_rss_kb\toutput_bytes\n' >"$tsv"
echo "Throughput: median of $rounds interleaved rounds; tessaline runs once over all photos of a"
echo "workload, the others once per photo: one file at a time, or (_par) as many files at a time as there are"
echo "CPUs ($cpus) through GNU parallel. Ratios are tessaline's images/s (and output bytes) over the tool's."
for workload in "${workloads[@]}"; do
  echo
  echo "## ${workload_name[$workload]}"
  photo_set "$workload"
  echo "${#current[@]} photos per run"
  echo
  awk -v format="$workload" -v count="${#current[@]}" -v name="${workload_name[$workload]}" -v tsv="$tsv" \
    -v order="${workload_tools[$workload]}" '
    $1 == format {
      n[$2]++; us[$2, n[$2]] = $4
      if ($5 > rss[$2]) rss[$2] = $5
      bytes[$2] = $6
    }
    function median(tool,   i, j, k, t, a) {
      k = n[tool]
      for (i = 1; i <= k; i++) a[i] = us[tool, i]
      for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
      return (k % 2) ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
    }
    END {
      k = split(order, tools, " ")
      for (i = 1; i <= k; i++) ips[tools[i]] = count / (median(tools[i]) / 1e6)
      printf "| %-11s | %9s | %12s | %12s | %15s | %15s |\n", "tool", "images/s", "peak RSS MB", "output bytes", "tessaline speed", "tessaline bytes"
      printf "|%s|%s|%s|%s|%s|%s|\n", "-------------", "----------:", "-------------:", "-------------:", "----------------:", "----------------:"
      for (i = 1; i <= k; i++) {
        t = tools[i]
        printf "| %-11s | %9.2f | %12.0f | %12d | %14.2fx | %14.2fx |\n", t, ips[t], rss[t] / 1024, bytes[t], \
          ips["tessaline"] / ips[t], bytes["tessaline"] / bytes[t]
        printf "%s\t%s\t%.3f\t%d\t%d\n", name, t, ips[t], rss[t], bytes[t] >> tsv
      }
    }' "$work/runs"
  [[ " ${workload_tools[$workload]} " == *" floor "* ]] || continue
  encoder_ns=$(awk -v f="$workload" '$1 == f { s += $2; n++ } END { if (n) printf "%.0f", s / n }' "$work/encoder-ns")
  awk -v ns="$encoder_ns" -v count="${#current[@]}" \
    'BEGIN { printf "\nfloor encoder alone (pre-resized input, mean of rounds): %.2f images/s\n", count / (ns / 1e9) }'
done

# --- memory: tessaline alone ------------------------------------------------
if [[ -z "${WORKLOADS:-}" ]]; then
echo
echo "## Peak RSS of tessaline alone (--max 1600, quality 70)"
echo "| photo | pixels | format | peak RSS MB | bound MB (2 x w x h x 4 + 64) | within |"
echo "|---|---:|---|---:|---:|---|"
for stem in kleiber-nuthatch-6028x3391 canon1300d-5184x3456; do
  input=$photos/$stem.jpg
  [[ -f "$input" ]] || continue
  width=$(vipsheader -f width "$input")
  height=$(vipsheader -f height "$input")
  for format in jpeg webp heic png; do
    out=$work/single-$format
    rm -rf "$out"
    mkdir -p "$out"
    : >"$work/rss-single"
    timed "$work/rss-single" /dev/null "$tessaline" batch "$input" --out "$out" --format "$format" \
      --quality "$quality" --max "$max_side" --quiet
    awk -v s="$stem" -v w="$width" -v h="$height" -v f="${workload_name[$format]}" -v kb="$(max_rss "$work/rss-single")" \
      'BEGIN { bound = (2 * w * h * 4 + 64 * 1048576) / 1048576; mb = kb / 1024
               printf "| %s | %.1f MP | %s | %.0f | %.0f | %s |\n", s, w * h / 1e6, f, mb, bound, (mb < bound) ? "yes" : "NO" }'
  done
done

# MANY files: the photos over and over under distinct names. The resident
# size is sampled every 0.2 s; flat means the last tenth peaks no higher than
# the first.
many=$work/many
many_wanted=${MANY:-1000}
mkdir -p "$many"
for ((copy = 0; copy * count < many_wanted; copy++)); do
  for ((i = 0; i < count && copy * count + i < many_wanted; i++)); do
    ln -s "${inputs[$i]}" "$many/$(printf 'c%04d' "$copy")-$(basename "${inputs[$i]}")"
  done
done
many_count=$(find "$many" -type l | wc -l)
out=$work/many-out
mkdir -p "$out"
: >"$work/rss-many"
: >"$work/rss-samples"
start=$(now_ns)
/usr/bin/time -o "$work/rss-many" -f '%e %M' "$tessaline" batch "$many" --out "$out" --format jpeg \
  --quality "$quality" --max "$max_side" --quiet 2>>"$stderr_log" &
timer=$!
child=
while [[ -z "$child" ]] && kill -0 "$timer" 2>/dev/null; do
  child=$(pgrep -P "$timer" || true)
done
while [[ -n "$child" ]] && [[ -r /proc/$child/status ]]; do
  awk -v t="$(now_ns)" '/^VmRSS/ { print t, $2 }' "/proc/$child/status" 2>/dev/null >>"$work/rss-samples" || true
  sleep 0.2
done
wait "$timer"
end=$(now_ns)
echo
echo "## tessaline over $many_count files (JPEG→JPEG)"
awk -v kb="$(max_rss "$work/rss-many")" -v us="$(((end - start) / 1000))" -v files="$many_count" '
  { t[NR] = $1; r[NR] = $2 }
  END {
    tenth = int(NR / 10); if (tenth < 1) tenth = 1
    for (i = 1; i <= tenth; i++) if (r[i] > first) first = r[i]
    for (i = NR - tenth + 1; i <= NR; i++) if (r[i] > last) last = r[i]
    printf "%.2f images/s, peak RSS %.0f MB; sampled resident size peaks at %.0f MB in the first tenth of the run and %.0f MB in the last (%d samples)\n", \
      files / (us / 1e6), kb / 1024, first / 1024, last / 1024, NR
  }' "$work/rss-samples"
fi
echo
echo "load at end: $(uptime)"
echo "results: $(shown_path "$tsv")" >&2
}

main "$@"
