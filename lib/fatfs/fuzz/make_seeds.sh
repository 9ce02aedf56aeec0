#!/bin/sh
# Makes a seed corpus for fatfs_fuzzer: small volumes of each type with files, long names and
# folders, made by the real tools and by `marlock fs`. Trailing zeros are cut (the fuzzer pads
# the disk with zeros). Usage: make_seeds.sh MARLOCK OUTDIR
set -e
marlock=$1
out=$2
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf 'hello world\n' > "$tmp/small.txt"
head -c 20000 /dev/urandom > "$tmp/medium.bin"

fill_fat() {
    mmd -i "$1" "::/A Folder" "::/A Folder/Sub"
    mcopy -i "$1" "$tmp/small.txt" "::/A Folder/a long file name.txt"
    mcopy -i "$1" "$tmp/medium.bin" ::/MEDIUM.BIN
    mcopy -i "$1" "$tmp/small.txt" "::/A Folder/Sub/x.txt"
}
trim() { python3 -c "import sys;d=open(sys.argv[1],'rb').read().rstrip(b'\0');open(sys.argv[2],'wb').write(d+b'\0'*(-len(d)%512))" "$1" "$2"; }

truncate -s 2M "$tmp/f12.img" && mkfs.vfat -F 12 -n SEED "$tmp/f12.img" >/dev/null && fill_fat "$tmp/f12.img" && trim "$tmp/f12.img" "$out/fat12"
truncate -s 16M "$tmp/f16.img" && mkfs.vfat -F 16 "$tmp/f16.img" >/dev/null && fill_fat "$tmp/f16.img" && trim "$tmp/f16.img" "$out/fat16"
truncate -s 40M "$tmp/f32.img" && mkfs.vfat -F 32 -s 1 "$tmp/f32.img" >/dev/null && fill_fat "$tmp/f32.img" && trim "$tmp/f32.img" "$out/fat32"
truncate -s 8M "$tmp/ex.img" && mkfs.exfat "$tmp/ex.img" >/dev/null
"$marlock" fs put "$tmp/small.txt" "$tmp/medium.bin" "$tmp/ex.img:/A Folder/Sub/" && trim "$tmp/ex.img" "$out/exfat"
"$marlock" fs fdisk "$tmp/card.img" 2M rest --size 24M
"$marlock" fs mkfs "$tmp/card.img:0:" --type fat && "$marlock" fs mkfs "$tmp/card.img:1:" --type exfat
"$marlock" fs put "$tmp/small.txt" "$tmp/card.img:0:/dir/" && "$marlock" fs put "$tmp/medium.bin" "$tmp/card.img:1:/dir/"
trim "$tmp/card.img" "$out/card"
ls -l "$out"
