#!/bin/sh
# Benchmark: `marlock fs put` against mtools' `mcopy`, same machine, same run, fresh FAT32 images:
#   1. 1,000 files of 4 KiB into one folder (one command each)
#   2. one file of 32 MiB
# Usage: fs_put_bench.sh [MARLOCK]   (default: the marlock next to this script's build tree)
set -e
here=$(cd "$(dirname "$0")" && pwd)
marlock=${1:-$here/../bin/marlock}
[ -x "$marlock" ] || { echo "fs_put_bench: $marlock not found (build the marlock target)" >&2; exit 1; }
for tool in mkfs.vfat mcopy; do
    command -v $tool >/dev/null || { echo "fs_put_bench: $tool missing (scripts/install-deps.sh)" >&2; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/small"
i=0
while [ $i -lt 1000 ]; do
    head -c 4096 /dev/urandom > "$tmp/small/file$(printf %04d $i).bin"
    i=$((i + 1))
done
head -c 33554432 /dev/urandom > "$tmp/big.bin"

fresh() { rm -f "$tmp/fs.img"; truncate -s 512M "$tmp/fs.img"; mkfs.vfat -F 32 "$tmp/fs.img" >/dev/null; }
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
run() {  # label command...
    label=$1; shift
    fresh
    sync
    t0=$(now)
    "$@" >/dev/null
    t1=$(now)
    printf '%-44s %8.3f s\n' "$label" "$(elapsed "$t0" "$t1")"
}

echo "FAT32 image of 512 MiB, $(nproc) CPUs, $(uname -m)"
run "marlock fs put: 1000 files x 4 KiB" "$marlock" fs put "$tmp"/small/*.bin "$tmp/fs.img:/dir/"
"$marlock" fs ls "$tmp/fs.img:/dir" | wc -l | sed 's/^/  files listed by marlock: /'
run "mcopy:          1000 files x 4 KiB" sh -c "mmd -i '$tmp/fs.img' ::/dir && mcopy -i '$tmp/fs.img' '$tmp'/small/*.bin ::/dir/"
run "marlock fs put: 1 file x 32 MiB" "$marlock" fs put "$tmp/big.bin" "$tmp/fs.img:/big.bin"
mcopy -n -i "$tmp/fs.img" ::/big.bin "$tmp/back.bin" && cmp -s "$tmp/big.bin" "$tmp/back.bin" && echo "  32 MiB file read back by mcopy: identical"
run "mcopy:          1 file x 32 MiB" mcopy -i "$tmp/fs.img" "$tmp/big.bin" ::/big.bin
