#!/usr/bin/env bash
# Fails when a C++ source of the tree is not as clang-format (the repo's .clang-format) would
# write it, naming each file and the first lines that differ.
# Usage: clang_format_test.sh CLANG_FORMAT SOURCE_ROOT
set -uo pipefail
clang_format="$1"
root="$2"
cd "$root" || exit 1
mapfile -t files < <(find src tests tools bench packaging -type f \
  \( -name '*.cc' -o -name '*.h' -o -name '*.c' \) -not -path '*/node_modules/*' | sort)
[ ${#files[@]} -gt 0 ] || { echo "FAILED - no C++ sources under $root"; exit 1; }
failures=0
for file in "${files[@]}"; do
  if ! difference=$("$clang_format" --style=file "$file" | diff -u "$file" - | head -20) ||
      [ -n "$difference" ]; then
    echo "FAILED - $file is not formatted:"; echo "$difference"
    failures=$((failures + 1))
  fi
done
[ $failures -eq 0 ] && echo "ok - ${#files[@]} files formatted" && exit 0
echo "$failures files to run through clang-format -i"
exit 1
