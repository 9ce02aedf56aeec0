#!/bin/sh
# Generates the five fonts of the themes from X11's public-domain misc-fixed fonts (Debian's
# xfonts-base), through pcf2bdf and `marlock asset font`.
#   generate.sh MARLOCK OUT_DIR [FONT_DIR]
# The sources in this folder are this script's output; lv_fonts_regenerate_test checks that they
# still are.
set -eu
marlock=$1
out=$2
fonts=${3:-/usr/share/fonts/X11/misc}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

for f in micro 5x7 6x9 6x10 10x20; do
    gzip -dc "$fonts/$f.pcf.gz" > "$tmp/$f.pcf"
    pcf2bdf -o "$tmp/$f.bdf" "$tmp/$f.pcf"
done

# The symbols the menus and lists draw: infinity, black right-pointing triangle, white
# right-pointing and left-pointing small triangles.
sym=0x25B6,0x25B9,0x25C3

"$marlock" asset font "$out/lv_font_tiny_6.cpp" --name lv_font_tiny_6 --line-height 5 --base-line 1 \
    --font "$tmp/micro.bdf:0x20-0x7F"
"$marlock" asset font "$out/lv_font_tiny5_8.cpp" --name lv_font_tiny5_8 --line-height 7 --base-line 1 \
    --font "$tmp/5x7.bdf:0x20-0x7E,0x221E,$sym"
"$marlock" asset font "$out/lv_font_ark_regular_10.cpp" --name lv_font_ark_regular_10 --line-height 10 --base-line 2 \
    --font "$tmp/6x10.bdf:0x20-0x7E" --font "$tmp/6x9.bdf:$sym"
"$marlock" asset font "$out/lv_font_ark_regular_20.cpp" --name lv_font_ark_regular_20 --line-height 20 --base-line 4 \
    --font "$tmp/10x20.bdf:0x20-0x7E,$sym"
"$marlock" asset font "$out/lv_font_ark_numerals_regular_10.cpp" --name lv_font_ark_numerals_regular_10 \
    --line-height 7 --base-line 0 --font "$tmp/5x7.bdf:0x30-0x3A,0x68,0x6D"
