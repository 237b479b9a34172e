# Sourced by tools/matrix.sh once every leg has run: reads each leg's files
# (OUT/LEG/verdict.log, driver.txt, status) and writes the matrix:
# OUT/matrix.txt (one line per leg, also printed), OUT/matrix.tsv (for
# programs: leg, state, the driver that drew, the differing regions) and
# OUT/index.html.  Sets matrix_status.

# The regions of a page in the verdict's order: each frame's masked_blit and
# draw_sprite, the captions, the background.
page_regions() {
  "$build_dir/verdict/verdict" --frames | while read -r frame _; do
    echo "masked_blit $frame"
    echo "draw_sprite $frame"
  done
  printf '%s\n' "caption 1" "caption 2" "background"
}

# region_results LOG: "program<TAB>region<TAB>ok|N" for each region judged.
region_results() {
  awk '
    /^(sysbuf_test|membuf_test): / { program = $1; sub(":", "", program); next }
    /^[^ ]/ { program = "" }
    program != "" && /^  (masked_blit|draw_sprite|caption|background)/ {
      line = substr($0, 3)
      if (match(line, / +ok$/)) { print program "\t" substr(line, 1, RSTART - 1) "\tok"; next }
      if (match(line, / +differs: [0-9]+ pixels/)) {
        region = substr(line, 1, RSTART - 1)
        n = substr(line, RSTART, RLENGTH); sub(/ +differs: /, "", n); sub(/ pixels/, "", n)
        print program "\t" region "\t" n
      }
    }' "$1"
}

html_escape() { sed 's/&/\&amp;/g; s/</\&lt;/g; s/>/\&gt;/g; s/"/\&quot;/g'; }

write_summary() {
  local l p region text tsv html cls
  matrix_status=0
  mapfile -t regions < <(page_regions)
  declare -A leg_state leg_note leg_drew leg_visual leg_time leg_retries cell
  for l in "${legs[@]}"; do
    judge "$l"
    leg_state[$l]=$state leg_note[$l]=$note
    ((code > matrix_status)) && matrix_status=$code
    local dir=$out/$l drew= times= retries=0 n
    for p in sysbuf_test membuf_test; do
      n=$(sed -n "s/^$p: page after \([0-9]*\) ms.*/\1/p" "$dir/verdict.log" | head -n 1)
      if [[ -n $n ]]; then
        drew+="${drew:+; }${p%_test}: $(sed -n "s/^$p: driver //p" "$dir/driver.txt" 2>/dev/null | head -n 1)"
        times+="${times:+ / }$n ms"
      else
        drew+="${drew:+; }${p%_test}: no page"
        times+="${times:+ / }no page"
      fi
      n=$(awk -v p="$p:" '$1 == p { s = 1; next } /^[^ ]/ { s = 0 } s && $1 == "retries:" { print $2 }' "$dir/verdict.log")
      retries=$((retries + ${n:-0}))
    done
    leg_drew[$l]=$drew leg_time[$l]=$times leg_retries[$l]=$retries
    leg_visual[$l]=$(sed -n 's/^  visual: //p' "$dir/verdict.log" | head -n 1)
    [[ -z ${leg_visual[$l]} ]] && leg_visual[$l]="depth ${depth[$l]} asked"
    while IFS=$'\t' read -r p region n; do
      if [[ $n == ok ]]; then
        cell[$l/$region]=${cell[$l/$region]:-ok}
      else
        [[ ${cell[$l/$region]:-ok} == ok ]] && cell[$l/$region]=
        cell[$l/$region]+="${cell[$l/$region]:+, }${p%_test}: $n px"
      fi
    done < <(region_results "$dir/verdict.log")
  done

  # matrix.txt and matrix.tsv
  {
    for l in "${legs[@]}"; do
      printf '%-12s %-8s %-5s depth %-3s %-5s %-14s drew: %s; page: %s; retries: %s%s\n' "$l" \
        "${system[$l]}" "${driver[$l]}" "${depth[$l]}" "${renderer[$l]}" "${leg_state[$l]}" \
        "${leg_drew[$l]}" "${leg_time[$l]}" "${leg_retries[$l]}" "${leg_note[$l]:+; ${leg_note[$l]}}"
    done
  } > "$out/matrix.txt"
  {
    printf '#leg\tsystem\tdriver\tstate\tdrew\tdiffering\n'
    for l in "${legs[@]}"; do
      local differing
      differing=$(region_results "$out/$l/verdict.log" | awk -F'\t' '$3 != "ok" { printf "%s%s %s", sep, $1, $2; sep = ";" }')
      printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$l" "${system[$l]}" "${driver[$l]}" "${leg_state[$l]}" \
        "$(grep -o '^[a-z_]*: driver [A-Z0-9]*' "$out/$l/driver.txt" 2>/dev/null | sed 's/: driver /=/' | paste -sd' ')" \
        "$differing"
    done
  } > "$out/matrix.tsv"
  cat "$out/matrix.txt"

  # index.html
  {
    cat <<'EOF'
<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Driver matrix</title>
<style>
body { font-family: sans-serif; margin: 1em; }
table { border-collapse: collapse; font-size: 13px; }
th, td { border: 1px solid #bbb; padding: 3px 6px; text-align: center; vertical-align: top; }
th.row { text-align: left; font-weight: normal; white-space: nowrap; }
.right, .ok { background: #d9f2d9; }
.known { background: #fff0c0; }
.na { background: #e4e4e4; }
.bad { background: #f7c6c6; }
td.info { font-size: 12px; max-width: 14em; }
</style></head><body>
<h1>Driver matrix</h1>
EOF
    local library=$library_description
    [[ -z $library ]] && library="as installed on Linux; Debian's tarball for Windows"
    [[ -n $fault_patch ]] && library+="; with the fault $(basename "$fault_patch")"
    echo "<p>$(echo "Exit status $matrix_status. Library: $library." | html_escape)</p>"
    echo "<table>"
    # Row 1: the systems; row 2: the legs, each linking to its report.
    echo -n "<tr><th></th>"
    local prev= span=0 first=1
    for l in "${legs[@]}"; do
      if [[ ${system[$l]} != "$prev" && -n $prev ]]; then echo -n "<th colspan=\"$span\">$prev</th>"; span=0; fi
      prev=${system[$l]} span=$((span + 1))
    done
    echo "<th colspan=\"$span\">$prev</th></tr>"
    echo -n "<tr><th></th>"
    for l in "${legs[@]}"; do echo -n "<th><a href=\"$l/report.html\">$l</a></th>"; done
    echo "</tr>"
    state_class() {
      case $1 in right) echo right ;; "known fault") echo known ;; "not available") echo na ;; *) echo bad ;; esac
    }
    row() {  # row TITLE ARRAY-NAME [CLASS-FROM-STATE]
      local title=$1
      local -n values=$2
      echo -n "<tr><th class=\"row\">$title</th>"
      for l in "${legs[@]}"; do
        cls=info
        [[ ${3:-} ]] && cls="info $(state_class "${leg_state[$l]}")"
        echo -n "<td class=\"$cls\">$(echo "${values[$l]}" | html_escape)</td>"
      done
      echo "</tr>"
    }
    local -A asked row_state
    for l in "${legs[@]}"; do
      asked[$l]=$(leg_title "$l")
      row_state[$l]="${leg_state[$l]}${leg_note[$l]:+: ${leg_note[$l]}}"
    done
    row "state" row_state class
    row "asked for" asked
    row "driver that drew" leg_drew
    row "X server" leg_visual
    row "time to page (sysbuf / membuf)" leg_time
    row "retries" leg_retries
    for region in "${regions[@]}"; do
      echo -n "<tr><th class=\"row\">$region</th>"
      for l in "${legs[@]}"; do
        text=${cell[$l/$region]:-}
        if [[ -z $text ]]; then cls=na text="–"
        elif [[ $text == ok ]]; then cls=ok
        elif [[ ${leg_state[$l]} == "known fault" ]]; then cls=known
        else cls=bad
        fi
        echo -n "<td class=\"$cls\">$(echo "$text" | html_escape)</td>"
      done
      echo "</tr>"
    done
    echo "</table>"
    echo "<p>Each region's cell: <b>ok</b> when both programs drew it right, else the wrong pixels of each program (sysbuf, membuf); – when it was not judged.</p>"
    echo "</body></html>"
  } > "$out/index.html"
  echo "matrix: $out/index.html (exit status $matrix_status)"
}
