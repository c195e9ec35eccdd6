#!/usr/bin/env bash
# Installs what the project needs and is missing: Debian packages, Node.js when absent,
# and the page's npm packages from the committed lock file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=$(grep -vE '^\s*(#|$)' "$root/scripts/debian-packages.txt")
command -v node >/dev/null 2>&1 || packages+=$'\nnodejs\nnpm'
missing=()
for p in $packages; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm ci only when the lock file changed since the last install.
stamp="$root/ui/node_modules/.lock-stamp"
want=$(sha256sum "$root/ui/package-lock.json" | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  (cd "$root/ui" && npm ci --no-audit --no-fund)
  echo "$want" > "$stamp"
fi
