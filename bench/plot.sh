#!/usr/bin/env bash
# Draws the README's benchmark chart from the results that bench/run-peers.sh
# writes: images per second and output bytes per workload, tessaline beside
# its earlier build (when measured), ImageMagick, the vips command line, the
# vips thumbnailer and sharp. Workloads that only the two tessaline builds
# ran (no resize, one CPU) are left out of the chart; they are in the table.
#
#   bench/plot.sh [RESULTS.tsv [CHART.png]]
#
# RESULTS.tsv (default bench/results/latest.tsv) has a header line and the
# columns workload, tool, images_per_second, peak_rss_kb, output_bytes.
# CHART.png defaults to docs/images/benchmark.png. Installs gnuplot when
# missing (needs root then).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
results=${1:-$here/results/latest.tsv}
chart=${2:-$here/../docs/images/benchmark.png}

[[ -s $results ]] || { echo "plot: no results in $results; run bench/run-peers.sh first" >&2; exit 1; }
if ! command -v gnuplot >/dev/null; then
  echo "plot: apt-get install -y --no-install-recommends gnuplot-nox"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq --no-install-recommends gnuplot-nox fonts-dejavu-core >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One row per workload, in the order of the results: images/s of each tool,
# then their output bytes as a percentage of tessaline's (PNG outputs are ten
# times the size of the others, so absolute sizes would flatten every other
# workload). A tool missing from a workload plots as 0.
tools=(tessaline before imagemagick imagemagick_par vips vips_par thumbnail thumbnail_par sharp)
declare -A title=([tessaline]="tessaline" [before]="tessaline, earlier build"
  [imagemagick]="ImageMagick convert" [imagemagick_par]="ImageMagick convert, a file per CPU"
  [vips]="vips resize" [vips_par]="vips resize, a file per CPU"
  [thumbnail]="vips thumbnail" [thumbnail_par]="vips thumbnail, a file per CPU" [sharp]="sharp")
awk -F'\t' -v OFS='\t' -v toolorder="${tools[*]}" '
  NR == 1 {
    for (i = 1; i <= NF; i++) column[$i] = i
    if (!("workload" in column) || !("tool" in column) || !("images_per_second" in column) || !("output_bytes" in column)) {
      print "plot: the header lacks workload, tool, images_per_second or output_bytes" > "/dev/stderr"; exit 1
    }
    next
  }
  {
    w = $column["workload"]
    if (!(w in seen)) { seen[w] = 1; order[++n] = w }
    ips[w, $column["tool"]] = $column["images_per_second"]
    bytes[w, $column["tool"]] = $column["output_bytes"]
    if ($column["tool"] == "imagemagick") peers[w] = 1
  }
  END {
    if (n == 0) { print "plot: no result rows" > "/dev/stderr"; exit 1 }
    k = split(toolorder, tools, " ")
    for (i = 1; i <= n; i++) {
      w = order[i]
      if (!(w in peers)) continue
      base = bytes[w, "tessaline"]
      if (base <= 0) { print "plot: no tessaline output bytes for " w > "/dev/stderr"; exit 1 }
      line = "\"" w "\""
      for (t = 1; t <= k; t++) line = line OFS (ips[w, tools[t]] + 0)
      for (t = 1; t <= k; t++) line = line OFS (100 * bytes[w, tools[t]] / base)
      print line
    }
  }' "$results" >"$work/table.tsv"

# The tools that have a result, with their columns in the table.
speed_plot=() bytes_plot=()
for ((t = 0; t < ${#tools[@]}; t++)); do
  awk -F'\t' -v tool="${tools[$t]}" 'NR > 1 && $2 == tool { found = 1 } END { exit !found }' "$results" || continue
  first="''" labels=""
  if [[ ${#speed_plot[@]} -eq 0 ]]; then first="\"$work/table.tsv\"" labels=":xtic(1)"; fi
  speed_plot+=("$first using $((t + 2))$labels lt $((t + 1)) title \"${title[${tools[$t]}]}\"")
  bytes_plot+=("$first using $((t + 2 + ${#tools[@]}))$labels lt $((t + 1)) title \"${title[${tools[$t]}]}\"")
done
join_plot() { local IFS=','; echo "$*"; }

mkdir -p "$(dirname "$chart")"
gnuplot <<EOF
set terminal pngcairo size 1500,520 font "DejaVu Sans,11" noenhanced
set output "$chart"
set datafile separator "\t"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.9 border -1
set boxwidth 0.9
set grid ytics lc rgb "#dddddd"
set border 3
set xtics nomirror scale 0
set ytics nomirror
set yrange [0:*]
set key samplen 2
set offsets 0, 0, graph 0.2, 0
set linetype 1 lc rgb "#1f6feb"
set linetype 2 lc rgb "#9ab8f0"
set linetype 3 lc rgb "#e36209"
set linetype 4 lc rgb "#f5b57f"
set linetype 5 lc rgb "#2da44e"
set linetype 6 lc rgb "#8fd19e"
set linetype 7 lc rgb "#8250df"
set linetype 8 lc rgb "#c3a6f0"
set linetype 9 lc rgb "#bf3989"
set multiplot layout 1,2 title "bench/run-peers.sh: the same photos, each tool doing the same work"
set title "Images per second (higher is better)"
set key top right
plot $(join_plot "${speed_plot[@]}")
set title "Output bytes, tessaline = 100 (lower is smaller)"
set key top left
plot $(join_plot "${bytes_plot[@]}")
unset multiplot
EOF
echo "plot: wrote $chart from $results"
