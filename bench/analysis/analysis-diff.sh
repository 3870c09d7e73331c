#!/usr/bin/env bash
# Keeps the import's analysis results unchanged while its cost is worked on: runs ryvo-analyze over
# a set of files and either saves what it prints as a reference or compares a new run with one.
# Every field ryvo-analyze prints is compared except its timings ("stageSeconds", "peakRSSBytes");
# texts must match exactly, numbers within a relative difference (default 1e-9: the last bits of a
# value computed in floats or doubles, nothing a listener or the mix could tell). Arrays (the beat
# grid, the energy curve, the vocal timeline) must keep their length and match element by element.
# The reference is a JSON-lines file of results only (no audio); keep it outside the repository.
# Usage:
#   bench/analysis/analysis-diff.sh BUILD_DIR save  REFERENCE.jsonl FILE...
#   bench/analysis/analysis-diff.sh BUILD_DIR check REFERENCE.jsonl FILE...
# Environment: RYVO_DIFF_TOLERANCE (relative), RYVO_DIFF_JOBS (analyses at once, default 2).
# Exit status: 0 when every file matches, 1 when any differs or is missing from the reference.
set -uo pipefail
[ $# -ge 4 ] || { sed -n '2,14p' "$0" >&2; exit 2; }
build=$1 mode=$2 reference=$3; shift 3
analyze="$build/tools/analyze/ryvo-analyze"
[ -x "$analyze" ] || { echo "no $analyze; build ryvo-analyze first" >&2; exit 2; }
command -v jq >/dev/null || { echo "jq is needed" >&2; exit 2; }
tolerance=${RYVO_DIFF_TOLERANCE:-1e-9}
jobs=${RYVO_DIFF_JOBS:-2}
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT

# One result per file, tagged with the path it was given as, in the order given.
i=0
for f in "$@"; do
  printf '%s\0%s\0' "$i" "$f"
  i=$((i + 1))
done | xargs -0 -n 2 -P "$jobs" sh -c '"$0" "$3" 2>/dev/null | tail -1 > "$1/$2.json"' "$analyze" "$tmp"
i=0
for f in "$@"; do
  out="$tmp/$i.json"
  [ -s "$out" ] || echo '{"error":"no output"}' > "$out"
  jq -c --arg file "$f" 'del(.stageSeconds, .peakRSSBytes) + {file: $file}' "$out"
  i=$((i + 1))
done > "$tmp/new.jsonl"

case $mode in
save)
  cp "$tmp/new.jsonl" "$reference"
  echo "saved $(wc -l < "$reference") results to $reference"
  exit 0 ;;
check) ;;
*) echo "mode is save or check" >&2; exit 2 ;;
esac
[ -f "$reference" ] || { echo "no reference $reference" >&2; exit 2; }

jq -n -r --slurpfile ref "$reference" --slurpfile new "$tmp/new.jsonl" --argjson tol "$tolerance" '
  def rel($x; $y): if $x == $y then 0 else (($x - $y) | fabs) / ([($x | fabs), ($y | fabs)] | max) end;
  # [differences, largest relative difference among the numbers that passed]
  def cmp($a; $b; $path):
    if ($a | type) != ($b | type) then [[$path + ": \($a | tojson) vs \($b | tojson)"], 0]
    elif ($a | type) == "object" then
      reduce (([$a, $b] | map(keys) | add | unique)[]) as $k ([[], 0];
        cmp($a[$k]; $b[$k]; $path + "." + $k) as $r | [.[0] + $r[0], ([.[1], $r[1]] | max)])
    elif ($a | type) == "array" then
      if ($a | length) != ($b | length) then [[$path + ": \($a | length) elements vs \($b | length)"], 0]
      else reduce range(0; $a | length) as $i ([[], 0];
        cmp($a[$i]; $b[$i]; $path + "[\($i)]") as $r | [.[0] + $r[0], ([.[1], $r[1]] | max)]) end
    elif ($a | type) == "number" then
      rel($a; $b) as $d | if $d <= $tol then [[], $d] else [[$path + ": \($a) vs \($b) (relative \($d))"], 0] end
    elif $a == $b then [[], 0]
    else [[$path + ": \($a | tojson) vs \($b | tojson)"], 0] end;
  ($ref | map({key: .file, value: .}) | from_entries) as $byFile
  | [ $new[] | . as $n | $byFile[$n.file] as $r
      | if $r == null then {file: $n.file, diffs: ["not in the reference"], largest: 0}
        else cmp($r; $n; "") as $c | {file: $n.file, diffs: $c[0], largest: $c[1]} end ] as $rows
  | ($rows[] | if (.diffs | length) == 0 then "same     \(.file) (largest relative difference \(.largest))"
                else "DIFFERS  \(.file)\n" + (.diffs[:20] | map("         " + .) | join("\n")) end),
    "\($rows | map(select((.diffs | length) == 0)) | length) of \($rows | length) files match (tolerance \($tol))",
    (if ($rows | all(.diffs | length == 0)) then empty else "__FAILED__" end)
' > "$tmp/report.txt"
grep -v '^__FAILED__$' "$tmp/report.txt"
! grep -q '^__FAILED__$' "$tmp/report.txt"
