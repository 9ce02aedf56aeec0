#!/bin/sh
# Prints text, data and bss of each static library: lib-sizes.sh SIZE-TOOL LIB...
size_tool=$1; shift
printf '%-28s %10s %8s %8s\n' library text data bss
for lib in "$@"; do
  "$size_tool" -t "$lib" | awk -v name="$(basename "$lib" .a)" \
    '/\(TOTALS\)/ { printf "%-28s %10d %8d %8d\n", name, $1, $2, $3 }'
done
