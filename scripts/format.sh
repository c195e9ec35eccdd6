#!/usr/bin/env bash
# The tree's layout: clang-format (.clang-format) for C and C++, Prettier (.prettierrc.json)
# for TypeScript and JavaScript. `--check` lists what is not laid out so and fails;
# `--apply` lays out every file in place. Prettier comes with the page's npm packages
# (scripts/setup.sh installs them).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mapfile -t native < <(git ls-files '*.cc' '*.h' '*.c')
mapfile -t scripts < <(git ls-files '*.ts' '*.mts' '*.mjs' '*.js')
prettier="$root/ui/node_modules/.bin/prettier"
case "${1:-}" in
  --check)
    status=0
    clang-format --style=file --dry-run --Werror "${native[@]}" || status=1
    "$prettier" --check --log-level warn "${scripts[@]}" || status=1
    exit "$status"
    ;;
  --apply)
    clang-format --style=file -i "${native[@]}"
    "$prettier" --write --log-level warn "${scripts[@]}"
    ;;
  *)
    echo "usage: scripts/format.sh --check | --apply" >&2
    exit 2
    ;;
esac
