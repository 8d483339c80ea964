#!/usr/bin/env bash
# Checks the naming rule of CONTRIBUTING.md with clang-tidy over every source of the project and the
# project's headers they include, fuzz targets among them; or over the files given. Reads the
# compile commands of build/ (BUILD_DIR to change it), so configure that first (scripts/setup.sh
# does). Prints nothing and exits 0 when every name keeps the rule. --fix renames what it can.
# The member fields and parameters that keep the names the system has always had are listed once,
# in scripts/kept-names.txt.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD_DIR:-$ROOT/build}"
fix=()
if [ "${1:-}" = "--fix" ]; then fix=(-fix); shift; fi

names="$(grep -v -e '^#' -e '^$' "$ROOT/scripts/kept-names.txt" | paste -sd'|' || true)"
kept="^(${names})\$"
opt() { printf '{key: readability-identifier-naming.%s, value: "%s"}, ' "$1" "$2"; }
config="{Checks: '-*,readability-identifier-naming', WarningsAsErrors: '*', CheckOptions: ["
for access in Private Protected; do
  config+="$(opt "${access}MemberCase" camelBack)$(opt "${access}MemberSuffix" _)"
  config+="$(opt "${access}MemberIgnoredRegexp" "$kept")"
done
config+="$(opt PublicMemberCase camelBack)$(opt PublicMemberIgnoredRegexp "$kept")"
config+="$(opt ParameterCase CamelCase)$(opt ParameterIgnoredRegexp "$kept")]}"

if [ "$#" -eq 0 ]; then set -- "^$ROOT/(editor|programmer|fuzz|bench|e2e|tests)/"; fi
run-clang-tidy -p "$BUILD" -quiet -config="$config" -header-filter="^$ROOT/(editor|programmer|fuzz|bench|e2e|tests)/" \
  "${fix[@]}" "$@" 2>&1 | grep -v -e '^clang-tidy-' -e '^[0-9]* warnings\? generated' -e '^Suppressed' -e '^Use -header-filter' \
  -e '^Applying fixes' -e '^$' || true
