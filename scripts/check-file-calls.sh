#!/usr/bin/env bash
# Fails when code outside src/platform calls the C file API itself: files are
# read and written through src/platform/fileio.h only. Prints file:line of each.
set -euo pipefail
cd "$(dirname "$0")/.."

# Names that are file calls whatever they are written with, and the short names
# that are only file calls when written with the global scope (::read( ...).
ALWAYS='pread|pread64|pwrite|pwrite64|preadv|fstat|fstatat|lstat|lseek|lseek64|openat|opendir|fdopendir|readdir|readdir_r|closedir|dirfd|fopen|fdopen|freopen|fread|fwrite|fclose|fseek|ftell|fgets|ftruncate|statx|readlink|realpath|mkstemp|unlink|rename|fsync'
SCOPED='open|read|write|close|stat|access|creat|truncate'
PATTERN="(?<![\\w.>:])(::)?\\b($ALWAYS)\\s*\\(|(?<![\\w.>:])::($SCOPED)\\s*\\("

status=0
while IFS= read -r hit; do
  # Skip comment lines.
  code=${hit#*:*:}
  [[ $code =~ ^[[:space:]]*(//|\*) ]] && continue
  echo "raw file call outside src/platform: $hit" >&2
  status=1
done < <(grep -rnP "$PATTERN" src --include='*.cpp' --include='*.h' --exclude-dir=platform || true)

if [[ $status == 0 ]]; then
  echo "check-file-calls: no raw file call outside src/platform"
fi
exit $status
