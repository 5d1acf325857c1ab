#!/bin/sh
# Runs a test's command with the product's folders of its own (own_folders.sh),
# where, as root, the command's programs keep their data and logs.
. "$(dirname "$0")/own_folders.sh"
exec "$@"
