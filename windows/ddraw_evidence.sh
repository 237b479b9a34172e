#!/bin/bash
# Which of the library's Windows graphics drivers drew, read from Wine's
# DirectDraw trace of one program (windows/run.sh with
# WINDOWS_RUN_DDRAW_TRACE=FILE), and how many colour-keyed blits it made.
#
#   windows/ddraw_evidence.sh TRACE
#
# Prints one line:  driver ID EVIDENCE; N colour-keyed Blt calls
# The windowed drivers keep the desktop's mode (cooperative level NORMAL):
#   DXOV  the overlay driver: it alone asks for an overlay surface
#         (DDSCAPS_OVERLAY, src/win/wddovl.c)
#   DXWN  the DirectDraw window driver: it alone attaches a clipper to the
#         primary surface (SetClipper, src/win/wddwin.c)
#   GDIB  neither, and no fullscreen mode: the only DirectDraw use left is
#         the DirectX version check of the system driver (src/win/wdxver.c);
#         the GDI driver draws with GDI
# The fullscreen drivers (src/win/wddfull.c) all set the cooperative level
# EXCLUSIVE|FULLSCREEN and then the mode (src/win/wddmode.c), and make the
# primary surface once it is set; they differ in what they do with it:
#   DXAC  the accelerated driver: video and system bitmaps are DirectDraw
#         surfaces (DDSCAPS_OFFSCREENPLAIN), and its blits and fills go
#         through DirectDraw's Blt
#   DXSO  the software driver: the same surfaces, but drawn only through
#         Lock and Unlock, no Blt
#   DXSA  the safe driver: no surface but the primary (video and system
#         bitmaps are memory bitmaps), no Blt
#   none  the cooperative level was set, but no primary surface followed the
#         mode set: the mode was not set, so no driver drew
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
# The fullscreen set-up, in the order of the calls: the cooperative level
# (DDSCL_FULLSCREEN 0x1 with DDSCL_EXCLUSIVE 0x10), the mode asked for, the
# primary surfaces made after it, the offscreen surfaces and the Blt calls
# (of the interface that saw the most, as above).
fullscreen=0 mode= primaries=0 offscreen=0 blits=0
declare -A blits_per_interface=()
while read -r event a b c; do
  case $event in
    level) (( (a & 0x11) == 0x11 )) && fullscreen=1 ;;
    mode) [ -n "$mode" ] || mode=${a}x${b}x$c ;;
    primary) [ -n "$mode" ] && ((primaries++)) ;;
    offscreen) ((offscreen++)) ;;
    blit) blits_per_interface[$a]=$(( ${blits_per_interface[$a]:-0} + 1 ))
          (( blits_per_interface[$a] > blits )) && blits=${blits_per_interface[$a]} ;;
  esac
done < <(sed -n -e 's/.*trace:ddraw:ddraw[0-9]*_SetCooperativeLevel .*flags \(0x[0-9a-fA-F]*\).*/level \1/p' \
                -e 's/.*trace:ddraw:ddraw[0-9]*_SetDisplayMode .*width \([0-9]*\), height \([0-9]*\), bpp \([0-9]*\).*/mode \1 \2 \3/p' \
                -e 's/.*DDSD_CAPS : .*DDSCAPS_PRIMARYSURFACE.*/primary/p' \
                -e 's/.*DDSD_CAPS : .*DDSCAPS_OFFSCREENPLAIN.*/offscreen/p' \
                -e 's/.*trace:ddraw:\(ddraw_surface[0-9]*\)_Blt\(Fast\)\{0,1\} .*/blit \1/p' "$trace")
level="cooperative level EXCLUSIVE|FULLSCREEN, mode $mode"
if grep -aq 'DDSCAPS_OVERLAY' "$trace"; then
  echo "driver DXOV (an overlay surface asked for); $keyed colour-keyed Blt calls"
elif ((fullscreen && primaries == 0)); then
  echo "driver none ($level asked for, but no primary surface made: the mode was not set); $keyed colour-keyed Blt calls"
elif ((fullscreen && offscreen == 0)); then
  echo "driver DXSA ($level set; no surface but the primary, $blits Blt calls); $keyed colour-keyed Blt calls"
elif ((fullscreen && blits > 0)); then
  echo "driver DXAC ($level set; bitmaps on surfaces, $blits Blt calls); $keyed colour-keyed Blt calls"
elif ((fullscreen)); then
  echo "driver DXSO ($level set; bitmaps on surfaces, drawn by Lock only, no Blt); $keyed colour-keyed Blt calls"
elif grep -aq 'trace:ddraw:ddraw_surface[0-9]*_SetClipper' "$trace"; then
  echo "driver DXWN (a clipper set on the primary surface); $keyed colour-keyed Blt calls"
else
  echo "driver GDIB (no DirectDraw window, overlay or fullscreen mode set up); $keyed colour-keyed Blt calls"
fi
