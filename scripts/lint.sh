#!/usr/bin/env bash
# The format check over every tracked C/C++ file, and clang-tidy (.clang-tidy) over the C++ files a change
# touches. Fails on any unformatted file or any finding.
# Usage: scripts/lint.sh [--format | --tidy] [BASE]
#   --format  only the format check;  --tidy  only clang-tidy
#   BASE      the commit the change starts from: default the one .ci/lint-base names (moved forward at
#             each landing), else the last commit's parent
set -euo pipefail
cd "$(dirname "$0")/.."

format=1 tidy=1
case "${1:-}" in
  --format) tidy=0; shift ;;
  --tidy) format=0; shift ;;
esac

status=0
if [ $format = 1 ]; then
  scripts/format.sh --check || status=1
fi
[ $tidy = 1 ] || exit $status

base=${1:-}
if [ -z "$base" ] && [ -f .ci/lint-base ]; then base=$(grep -v '^#' .ci/lint-base | head -n 1 | tr -d '[:space:]'); fi
if [ -z "$base" ] || ! git rev-parse -q --verify "$base^{commit}" >/dev/null; then
  echo "lint.sh: base '${base}' is not a commit here; taking the last commit's changes" >&2
  base=HEAD~1
  if ! git rev-parse -q --verify "$base^{commit}" >/dev/null; then
    echo "lint.sh: no earlier commit (a shallow clone?): clang-tidy not run" >&2
    exit $status
  fi
fi

# The change: the sources added or modified since the base, and the source beside each changed header.
declare -A wanted=()
while IFS= read -r f; do
  case "$f" in
    *.cpp|*.cc|*.c) wanted[$f]=1 ;;
    *.h|*.hpp) for s in "${f%.*}.cpp" "${f%.*}.c"; do [ -f "$s" ] && wanted[$s]=1; done ;;
  esac
done < <(git diff --name-only --diff-filter=AMR "$base" -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
if [ ${#wanted[@]} -eq 0 ]; then
  echo "lint.sh: no C/C++ source changed since $(git rev-parse --short "$base")"
  exit $status
fi

# A tree configured (not built) for its compile commands: every part, the windowed ones included.
# Configured every time, so that files added or moved since the last run are in it.
dir=${MORVANE_LINT_DIR:-build-lint}
cmake -S . -B "$dir" -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
mapfile -t files < <(python3 - "$dir/compile_commands.json" "$PWD" "${!wanted[@]}" <<'PY'
import json, os, sys
db, root, wanted = sys.argv[1], sys.argv[2], sys.argv[3:]
known = {os.path.realpath(os.path.join(e["directory"], e["file"])) for e in json.load(open(db))}
for f in sorted(wanted):
    if os.path.realpath(os.path.join(root, f)) in known:
        print(f)
    else:
        print(f"lint.sh: {f} is in no compile command (not built here); not checked", file=sys.stderr)
PY
)
[ ${#files[@]} -gt 0 ] || exit $status

echo "lint.sh: clang-tidy on ${#files[@]} file(s) changed since $(git rev-parse --short "$base")"
tidy_bin=${CLANG_TIDY:-clang-tidy}
# Findings in the project's own headers count too; system and generated headers do not.
filter="^$PWD/(app|bench|down|extract|platform|report|skin|status|tests|tools|verify|workflow)/"
if ! printf '%s\0' "${files[@]}" |
    xargs -0 -n 1 -P "$(nproc)" "$tidy_bin" -p "$dir" --quiet --warnings-as-errors='*' \
      --header-filter="$filter" 2>/dev/null; then
  echo "lint.sh: clang-tidy found something (above)" >&2
  status=1
fi
exit $status
