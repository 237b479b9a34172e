#!/bin/bash
# Which of the library's Windows graphics drivers drew, read from Wine's
# DirectDraw trace of one program (windows/run.sh with
# WINDOWS_RUN_DDRAW_TRACE=FILE), and how many colour-keyed blits it made.
#
#   windows/ddraw_evidence.sh TRACE
#
# Prints one line:  driver ID EVIDENCE; N colour-keyed Blt calls
#   DXWN  the DirectDraw window driver: it alone attaches a clipper to the
#         primary surface (SetClipper, src/win/wddwin.c)
#   DXOV  the overlay driver: it alone asks for an overlay surface
#         (DDSCAPS_OVERLAY, src/win/wddovl.c)
#   GDIB  neither: the only DirectDraw use left is the DirectX version
#         check of the system driver (src/win/wdxver.c); the GDI driver
#         draws with GDI
# A colour-keyed Blt is one with DDBLT_KEYSRC (0x8000) in its flags; Wine
# traces a call once for each interface it passes through, so the count is
# that of the interface that saw the most.
set -u
trace=${1:?usage: ddraw_evidence.sh TRACE}
[ -r "$trace" ] || { echo "ddraw_evidence.sh: cannot read $trace" >&2; exit 2; }
keyed=0
declare -A per_interface=()
while read -r interface flags; do
  if (( flags & 0x8000 )); then
    per_interface[$interface]=$(( ${per_interface[$interface]:-0} + 1 ))
    (( per_interface[$interface] > keyed )) && keyed=${per_interface[$interface]}
  fi
done < <(sed -n 's/.*trace:ddraw:\(ddraw_surface[0-9]*\)_Blt .* flags \(0x[0-9a-fA-F]*\).*/\1 \2/p' "$trace")
if grep -aq 'DDSCAPS_OVERLAY' "$trace"; then
  echo "driver DXOV (an overlay surface asked for); $keyed colour-keyed Blt calls"
elif grep -aq 'trace:ddraw:ddraw_surface[0-9]*_SetClipper' "$trace"; then
  echo "driver DXWN (a clipper set on the primary surface); $keyed colour-keyed Blt calls"
else
  echo "driver GDIB (no DirectDraw window or overlay set up); $keyed colour-keyed Blt calls"
fi
