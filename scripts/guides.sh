#!/usr/bin/env bash
# Holds the Japanese guides to the English ones (docs/jp/X.md translates docs/us/X.md passage
# by passage; setup/tools/guide_text.h tells how the records work). Builds the checker and runs
# it from the repository's top folder:
#   bash scripts/guides.sh                           what each Japanese guide lacks (status 1 when any)
#   bash scripts/guides.sh list docs/us/X.md         each English passage with its record as it stands
#   bash scripts/guides.sh stamp docs/jp/X.md NAME...  records the passages NAME as translated, once
#                                                    the Japanese says what the English now says
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh default guide_passages >/dev/null
if [ $# -eq 0 ]; then
  set -- check docs/jp/*.md
fi
exec build/setup/guide_passages "$@"
