#!/usr/bin/env bash
# Prints the CPU seconds (user + system) of the last scripts/test.sh run, split
# by phase, and the cost per thousand lines of C++ in the tree.
#   bash scripts/ci-cost.sh [cost-file]     (default build/ci-cost.txt)
set -euo pipefail
cd "$(dirname "$0")/.."

cost=${1:-build/ci-cost.txt}
if [ ! -s "$cost" ]; then
  echo "no cost file $cost: run scripts/test.sh first" >&2
  exit 1
fi

# Lines of C++: every .cpp and .h file of the tree (tracked files in a git checkout).
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  lines=$(git ls-files -z '*.cpp' '*.h' | xargs -0 cat | wc -l)
else
  lines=$(find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' \) -type f -print0 | xargs -0 cat | wc -l)
fi

awk -v lines="$lines" '
  NR == 1 { next }
  {
    cpu = $3 + $4
    printf "%-16s wall %8.1f s   user %8.1f s   sys %7.1f s   cpu %8.1f s\n", $1, $2, $3, $4, cpu
    wall += $2; user += $3; sys += $4
  }
  END {
    cpu = user + sys
    printf "%-16s wall %8.1f s   user %8.1f s   sys %7.1f s   cpu %8.1f s\n", "total", wall, user, sys, cpu
    printf "%d lines of C++ (*.cpp, *.h): %.1f CPU seconds per thousand lines\n", lines, cpu * 1000 / lines
  }' "$cost"
