#!/usr/bin/env bash
# Checks the naming rule of CONTRIBUTING.md with clang-tidy: member fields and parameters, in every
# source of the project and the project's headers they include, fuzz targets among them; or in the
# sources named (paths or regular expressions). Reads the compile commands of build/ (BUILD_DIR to
# change it), so configure that first (scripts/setup.sh does); the Windows backends are checked
# too when their cross-build, build-win/, has been configured (scripts/test.sh does). Prints what
# breaks the rule and exits non-zero then; prints nothing and exits 0 when every name keeps it.
# The member fields that keep the names the system has always had are listed once, in
# scripts/kept-names.txt. --fix first renames what clang-tidy can (check lambdas it touched).
set -uo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD_DIR:-$ROOT/build}"
WIN_BUILD="$ROOT/build-win"
fix=()
if [ "${1:-}" = "--fix" ]; then fix=(-fix); shift; fi

names="$(grep -v -e '^#' -e '^$' "$ROOT/scripts/kept-names.txt" | paste -sd'|')"
kept="^(${names})\$"
opt() { printf '{key: readability-identifier-naming.%s, value: "%s"}, ' "$1" "$2"; }
config="{Checks: '-*,readability-identifier-naming', WarningsAsErrors: '*', CheckOptions: ["
for access in Private Protected; do
  config+="$(opt "${access}MemberCase" camelBack)$(opt "${access}MemberSuffix" _)"
  config+="$(opt "${access}MemberIgnoredRegexp" "$kept")"
done
config+="$(opt PublicMemberCase camelBack)$(opt PublicMemberIgnoredRegexp "$kept")"
config+="$(opt ParameterCase CamelCase)]}"
ours="^$ROOT/(editor|programmer|fuzz|bench|e2e|tests)/"

# Runs clang-tidy over the sources of one build's compile commands; keeps only what it finds.
check() {
  local build="$1"
  shift
  run-clang-tidy -p "$build" -quiet -config="$config" -header-filter="$ours" "${fix[@]}" "$@" 2>&1 |
    grep -v -e '^clang-tidy-' -e '^[0-9]* warnings\? generated' -e '^Suppressed' -e '^Use -header-filter' \
      -e '^Applying fixes' -e '^Error while processing' -e "file not found \[clang-diagnostic-error\]" -e '^$'
  return "${PIPESTATUS[0]}"
}

status=0
if [ "$#" -gt 0 ]; then
  check "$BUILD" "$@" || status=1
else
  check "$BUILD" "$ours" || status=1
  if [ -f "$WIN_BUILD/compile_commands.json" ]; then
    # clang does not find the cross compiler's own headers: hand it that compiler's search list.
    cxx="$(grep -m1 -o '"command": "[^ ]*' "$WIN_BUILD/compile_commands.json" | cut -d'"' -f4)"
    extra=(-extra-arg-before=--target=i686-w64-mingw32)
    while read -r dir; do extra+=("-extra-arg=-isystem$dir"); done < <(echo | "$cxx" -xc++ -E -v - 2>&1 |
      sed -n '/<...> search starts here/,/End of search list/p' | grep '^ ')
    check "$WIN_BUILD" "${extra[@]}" "^$ROOT/programmer/core/.*_win\\.cpp\$" || status=1
  fi
fi
exit "$status"
