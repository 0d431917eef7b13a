#!/usr/bin/env bash
# Runs a command on a private X display: Xvfb is started here on a display
# number it picks itself, and stopped by its PID when the command ends. When
# WINEPREFIX names a prefix, that prefix's Wine session is ended before the
# command (a session started without a display would not show windows) and
# after it (nothing of it may outlive the display).
set -uo pipefail
end_wine_session() {
  if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ] && command -v wineserver >/dev/null; then
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
  fi
}
end_wine_session
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 1 100); do
  [ -s "$display_file" ] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.1
done
display=$(head -n 1 "$display_file" | tr -d '[:space:]')
rm -f "$display_file"
if [ -z "$display" ]; then
  echo "with-xvfb: Xvfb did not start" >&2
  kill "$xvfb" 2>/dev/null
  exit 1
fi
export DISPLAY=":$display"
"$@"
rc=$?
end_wine_session
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
exit "$rc"
