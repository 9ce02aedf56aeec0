#!/bin/sh
# `marlock fs` end to end on sparse images: card layout, formatting, file commands, errors.
# Usage: marlock_fs_test.sh MARLOCK
set -u
m=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
check() {  # description, then a command that must succeed
    d=$1; shift
    if ! "$@" >"$tmp/out" 2>&1; then echo "FAIL: $d"; cat "$tmp/out"; failures=$((failures + 1)); fi
}
fails_with() {  # description, expected text in stderr, command that must fail
    d=$1; want=$2; shift 2
    if "$@" >"$tmp/out" 2>&1; then echo "FAIL: $d (succeeded)"; failures=$((failures + 1)); return; fi
    grep -q -- "$want" "$tmp/out" || { echo "FAIL: $d: expected '$want' in:"; cat "$tmp/out"; failures=$((failures + 1)); }
}
card=$tmp/card.img

# The card layout: 256 MiB backup partition and the rest, both exFAT.
check "fdisk" "$m" fs fdisk "$card" --size 15523840
check "sfdisk reads the table" sh -c "sfdisk -d '$card' > '$tmp/table'"
check "partition 1" grep -q "start=        2048, size=      524288, type=7" "$tmp/table"
check "partition 2 to the end" sh -c "grep 'card.img2' '$tmp/table' | awk -F'[=,]' '{ if (\$2 + \$4 != 15523840) exit 1 }'"
check "mkfs 0:" "$m" fs mkfs "$card:0:" --type exfat
check "mkfs 1:" "$m" fs mkfs "$card:1:" --type exfat
check "df 0:" sh -c "'$m' fs df '$card:0:' | grep -q 'type exFAT'"

# Files in and out.
head -c 300000 /dev/urandom > "$tmp/blob.bin"
printf 'hello\n' > "$tmp/hello.txt"
check "put into a new folder" "$m" fs put "$tmp/blob.bin" "$tmp/hello.txt" "$card:1:/apps_data/some app/"
check "ls" sh -c "'$m' fs ls '$card:1:/apps_data/some app' | grep -q ' 300000 .* blob.bin'"
check "cat" sh -c "'$m' fs cat '$card:1:/apps_data/some app/hello.txt' | grep -qx hello"
check "get" "$m" fs get "$card:1:/apps_data/some app/blob.bin" "$tmp/back.bin"
check "same bytes" cmp "$tmp/blob.bin" "$tmp/back.bin"
check "put renames" "$m" fs put "$tmp/hello.txt" "$card:1:/renamed.txt"
check "mkdir with parents" "$m" fs mkdir "$card:1:/a/b/c"
check "label" "$m" fs label "$card:1:" "Marlock SD"
check "label shown" sh -c "'$m' fs label '$card:1:' | grep -qx 'Marlock SD'"
check "rm file" "$m" fs rm "$card:1:/renamed.txt"
fails_with "rm missing" "card.img:1:/renamed.txt: no such file" "$m" fs rm "$card:1:/renamed.txt"
fails_with "rm non-empty folder" "not empty" "$m" fs rm "$card:1:/a/b"
fails_with "missing folder" "no such folder" "$m" fs ls "$card:1:/nowhere/x"
fails_with "volume 2" "volume 2 does not exist" "$m" fs ls "$card:2:/"
check "the whole card shows its first FAT partition" sh -c "'$m' fs df '$card:/' | grep -q 'type exFAT'"
fails_with "missing image" "No such file" "$m" fs ls "$tmp/none.img:0:/"
fails_with "bad label" "not a valid label" "$m" fs label "$card:1:" "a.b"
dd if=/dev/zero of="$card" bs=512 seek=526336 count=1 conv=notrunc status=none
fails_with "broken boot sector" "no FAT or exFAT file system" "$m" fs ls "$card:1:/"
check "partition 1 untouched" sh -c "'$m' fs df '$card:0:' >/dev/null"

fails_with "mkfs without a partition table" "no partition 2" "$m" fs mkfs "$tmp/f32.img:1:" --size 8M

# A whole-image FAT32 volume that mtools reads.
check "mkfs fat32" "$m" fs mkfs "$tmp/f32.img:" --type fat32 --sfd --size 64M
check "put fat32" "$m" fs put "$tmp/blob.bin" "$tmp/f32.img:/Some Folder/Blob with long name.bin"
check "fat32 mounts again" "$m" fs df "$tmp/f32.img:"
check "mtools reads it" mcopy -n -i "$tmp/f32.img" "::/Some Folder/Blob with long name.bin" "$tmp/m.bin"
check "same bytes via mtools" cmp "$tmp/blob.bin" "$tmp/m.bin"
check "fsck.vfat" fsck.vfat -n "$tmp/f32.img"

[ $failures -eq 0 ] && echo "marlock fs: all checks passed"
exit $failures
