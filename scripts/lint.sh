#!/usr/bin/env bash
# scripts/lint.sh BUILD BASE [JOBS]
# clang-tidy (.clang-tidy at the root) on the C++ files that differ from the
# merge base with BASE, committed or not, using BUILD's compile database. A
# changed header is checked through one source that includes it. Exits 1 when
# clang-tidy reports anything.
set -euo pipefail
build=${1:-build}
base=${2:-main}
jobs=${3:-$(nproc)}
cd "$(dirname "$0")/.."
root=$(pwd)
database="$build/compile_commands.json"
[ -f "$database" ] || { echo "lint: no $database; configure $build first" >&2; exit 2; }

merge_base=$(git merge-base HEAD "$base")
mapfile -t changed < <({ git diff --name-only --diff-filter=d "$merge_base"; git ls-files --others --exclude-standard; } |
  grep -E '\.(cpp|h)$' | sort -u)
[ ${#changed[@]} -gt 0 ] || { echo "lint: no C++ file changed since $base"; exit 0; }

in_database() { grep -qF "\"file\": \"$root/$1\"" "$database"; }
sources=()
headers=()
for file in "${changed[@]}"; do
  if [[ $file == *.cpp ]]; then
    in_database "$file" && sources+=("$file")
  else
    headers+=("$file")
    for user in "${file%.h}.cpp" $(git grep -l -F "#include \"$file\"" -- '*.cpp'); do
      if [ -f "$user" ] && in_database "$user"; then
        sources+=("$user")
        break
      fi
    done
  fi
done
mapfile -t sources < <(printf '%s\n' "${sources[@]}" | sort -u)
[ -n "${sources[0]}" ] || { echo "lint: none of the changed files is compiled in $build"; exit 0; }

# Headers are reached through the build's published links: match the path's end.
header_filter='^$'
if [ ${#headers[@]} -gt 0 ]; then
  header_filter="($(printf '%s\n' "${headers[@]}" | sed 's/[.]/\\./g' | paste -sd '|'))$"
fi
report=$(printf '%s\n' "${sources[@]}" |
  xargs -P "$jobs" -n 1 clang-tidy -p "$build" --quiet --header-filter="$header_filter" 2>/dev/null || true)
echo "lint: ${#changed[@]} changed files, ${#sources[@]} sources checked"
if grep -qE '(warning|error):' <<<"$report"; then
  echo "$report"
  exit 1
fi
