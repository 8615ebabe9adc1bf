#!/usr/bin/env bash
# Fails when code in src/ runs a nested event loop: a QEventLoop of its own or
# processEvents(). Work that waits returns to the event loop and goes on in a
# posted call or a timer. Prints file:line of each. Comment lines are skipped.
set -euo pipefail
cd "$(dirname "$0")/.."

PATTERN='\bQEventLoop\b|\bprocessEvents\b'

status=0
while IFS= read -r hit; do
  code=${hit#*:*:}
  [[ $code =~ ^[[:space:]]*(//|\*|/\*) ]] && continue
  echo "nested event loop in src/: $hit" >&2
  status=1
done < <(grep -rnP "$PATTERN" src --include='*.cpp' --include='*.h' || true)

if [[ $status == 0 ]]; then
  echo "check-event-loops: no nested event loop in src/"
fi
exit $status
