#!/usr/bin/env bash
# Installs the peer renderer used as a yardstick by run.sh (mapnik's Python
# binding). Only for these benchmarks: the program never uses it.
set -euo pipefail
if /usr/bin/python3 -c "import mapnik" 2>/dev/null; then echo "peers: mapnik present"; exit 0; fi
sudo=""; [ "$(id -u)" = 0 ] || sudo="sudo"
$sudo apt-get update -qq
$sudo apt-get install -y -qq python3-mapnik
/usr/bin/python3 -c "import mapnik; print('peers: mapnik', mapnik.mapnik_version())"
