# Sourced: sets `mirror` and `security` to the Debian 12 (bookworm) mirrors
# this machine's apt uses (/etc/apt/sources.list and sources.list.d, one-line
# and deb822 forms), KRV_FRESH_MIRROR taking the place of the first, and
# deb.debian.org where apt names none.
mirror_of() {
  local suite=$1 file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [[ -f $file ]] && cat "$file" && echo
  done | awk -v suite="$suite" '
    /^[[:space:]]*#/ { next }
    /^deb[[:space:]]/ {
      n = split($0, w, /[[:space:]]+/); i = 2
      if (w[i] ~ /^\[/) while (i <= n && w[i] !~ /\]$/) i++
      if (w[i] ~ /^\[/ || w[i] ~ /\]$/) i++
      if (w[i + 1] == suite) { print w[i]; done = 1; exit }
      next
    }
    /^[[:space:]]*$/ { if (uri != "" && hit) { print uri; done = 1; exit } uri = ""; hit = 0; next }
    /^URIs:/ { uri = $2 }
    /^Suites:/ { for (k = 2; k <= NF; k++) if ($k == suite) hit = 1 }
    END { if (!done && uri != "" && hit) print uri }'
}
mirror=${KRV_FRESH_MIRROR:-$(mirror_of bookworm)}
mirror=${mirror:-http://deb.debian.org/debian}
security=$(mirror_of bookworm-security)
security=${security:-${mirror%/debian}/debian-security}
