#!/usr/bin/env bash
# Runs a command (a test phase) where a test that writes outside its own
# folders fails the run, and sees a machine as new as CI's:
# - root's home (its entry in the password database) and /home are fresh,
#   empty folders, not the machine's: a test that needs what a developer's
#   home holds, or makes something there, fails here as on a fresh machine;
# - the machine's folders (/etc, /home, /opt, /root, /srv, /usr, /var) are
#   overlaid with empty tmpfs layers, so the machine's own are never changed;
#   whatever a test wrote, made or removed there (or in root's home) is
#   listed and fails the run; what earlier runs of this project's programs
#   left there (names of korvane, tova, krv, FlashTool, devlog_agent) is
#   hidden, as a fresh machine has none of it;
# - /boot and /run are read-only, so a write there fails the test that tried
#   it;
# - /tmp is a fresh private tmpfs (TMPDIR points at it): every name made
#   directly in it is noted, and the run fails when one is left at the end or
#   was not made unique (a fixed name, or one made unique by a process id
#   only, is shared with another run on the machine: two containers or PID
#   namespaces sharing /tmp both have pid 1).
# The folders KEEP (the build tree) stay writable and the folders SEE (the
# sources) readable, wherever they are. Needs root, for a private mount
# namespace; as any other user the command runs as it is, with a line saying
# so. The command's status, else 1 when a name in /tmp failed the run.
#
#   bash scripts/confined.sh [--see SEE]... KEEP... -- COMMAND [ARG...]
set -euo pipefail

# A name made directly in /tmp is unique when a maker of unique names made it
# (mkdtemp/mkstemp, six random characters after a prefix of its maker's:
# krvtest::TempDir, mktemp, gtest's captured streams, umockdev, systemd's
# tools, the tests' and fuzz targets' own; the update library's folder for
# one update, made under a name starting with "." and renamed into place). A
# process id makes no name unique. A new maker's prefix goes in this list.
unique_names='^((krvtest-|gtest_captured_stream\.|umockdev\.|systemd-analyze-|systemd-temporary-|krv-pe-fuzz-'
unique_names+='|krv-hive-settings-|krv-hid-sysfs-|krv-device-strings-|krv-proc-walk-|krv-serial-walk-'
unique_names+='|krv-simbus-answer-|krv-[a-z0-9-]+-fuzz-|[a-z_]+_fuzzer-)[A-Za-z0-9]{6}'
unique_names+='|tmp\.[A-Za-z0-9]{10}|\.?KorvaneNexo-[0-9]+-[0-9]+-[A-Za-z0-9]{36})$'
overlaid_folders=(/etc /home /opt /root /srv /usr /var)
readonly_folders=(/boot /run)
# Shown empty: root's home and the users' homes.
empty_folders=(/home)
root_home=$(getent passwd 0 | cut -d: -f6 || true)
if [[ $root_home == /?* && $root_home != /home && $root_home != /home/* ]]; then
  empty_folders+=("$root_home")
fi
# What this project's programs and tests leave on a machine (their folders,
# logs, units, caches), looked for this deep under the folders above.
leftover_names=(-iname '*korvane*' -o -iname 'tova' -o -iname 'tovavexa*' -o -iname 'krv*' -o -iname 'flashtool*'
  -o -iname 'devlog_agent*')
leftover_depth=4

inside=false
if [[ ${1-} == --inside ]]; then
  inside=true
  shift
fi
see=()
keep=()
while (($# > 0)) && [[ $1 != -- ]]; do
  if [[ $1 == --see ]]; then
    see+=("$(realpath -e "$2")")
    shift 2
    continue
  fi
  keep+=("$(realpath -e "$1")")
  shift
done
if (($# < 2)) || ((${#keep[@]} == 0)); then
  sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
shift

if ! $inside; then
  if [[ $(id -u) != 0 ]] || ! unshare --mount --propagation private true 2>/dev/null; then
    echo "confined.sh: not root (or no mount namespace): the tests run without the check of where they write" >&2
    exec "$@"
  fi
  seen=()
  for folder in "${see[@]}"; do
    seen+=(--see "$folder")
  done
  exec unshare --mount --propagation private -- "$BASH" "$0" --inside "${seen[@]}" "${keep[@]}" -- "$@"
fi

# Descriptors of the folders seen and kept, taken before anything hides them:
# the sources first, so that a build tree inside them is bound over them.
bound=("${see[@]}" "${keep[@]}")
bound_fds=()
for folder in "${bound[@]}"; do
  exec {fd}<"$folder"
  bound_fds+=("$fd")
done

# The tests' own /tmp, and in it the layers that take what is written over
# the machine's folders, on a tmpfs of their own: an overlay's layers stay
# where its options name them, so the trust rule, which judges an overlay by
# what it stands on, finds each (the machine's folder by a read-only bind).
mount -t tmpfs -o mode=1777 krv-test-tmp /tmp
layers=/tmp/.krv-test-layers
# Open to every user, as the machine's folders are: a program that a test runs
# as another user judges the overlays by their layers too.
mkdir -m 0755 "$layers"
mount -t tmpfs -o mode=0755 krv-test-layers "$layers"
exec {layers_fd}<"$layers"
# A folder of a layer made as the machine's own is (owner, group, mode).
mkdir_like() {
  mkdir "$1"
  chown --reference="$2" "$1"
  chmod --reference="$2" "$1"
}
is_empty_folder() {
  local empty
  for empty in "${empty_folders[@]}"; do
    [[ $1 == "$empty" ]] && return 0
  done
  return 1
}
overlaid=()
hidden=()
for folder in "${overlaid_folders[@]}"; do
  [[ -d $folder && ! -L $folder ]] || continue
  is_empty_folder "$folder" && continue
  name=${folder#/}
  mkdir_like "$layers/$name" "$folder"
  mkdir "$layers/$name.work" "$layers/$name.lower"
  # Earlier runs' leftovers: a whiteout in the layer hides each.
  while IFS= read -r -d '' leftover; do
    rest=${leftover#"$folder"/}
    parent=$folder
    layer=$layers/$name
    while [[ $rest == */* ]]; do
      parent+=/${rest%%/*}
      layer+=/${rest%%/*}
      [[ -d $layer ]] || mkdir_like "$layer" "$parent"
      rest=${rest#*/}
    done
    mknod "$layer/$rest" c 0 0
    hidden+=("$leftover")
  done < <(find "$folder" -xdev -mindepth 1 -maxdepth "$leftover_depth" \( "${leftover_names[@]}" \) -prune -print0 \
    2>/dev/null)
  mount --bind "$folder" "$layers/$name.lower"
  mount -o remount,bind,ro "$layers/$name.lower"
  mount -t overlay krv-test-machine -o "lowerdir=$layers/$name.lower,upperdir=$layers/$name,workdir=$layers/$name.work" \
    "$folder"
  overlaid+=("$folder")
done
emptied=()
for folder in "${empty_folders[@]}"; do
  [[ -d $folder && ! -L $folder ]] || continue
  mkdir -p "$layers/empty$(dirname "$folder")"
  mkdir_like "$layers/empty$folder" "$folder"
  mount --bind "$layers/empty$folder" "$folder"
  emptied+=("$folder")
done
for folder in "${readonly_folders[@]}"; do
  [[ -d $folder && ! -L $folder ]] || continue
  mount --rbind "$folder" "$folder"
  # Earlier runs' leftovers: each folder shown empty (a file stays).
  while IFS= read -r -d '' leftover; do
    mount -t tmpfs -o ro,mode=0755 krv-test-hidden "$leftover"
    hidden+=("$leftover")
  done < <(find "$folder" -xdev -mindepth 1 -maxdepth "$leftover_depth" -type d \( "${leftover_names[@]}" \) -prune \
    -print0 2>/dev/null)
  # The folder and every mount beneath it (findmnt escapes a blank as \x20).
  findmnt -rn -o TARGET | while read -r target; do
    target=$(printf '%b' "$target")
    if [[ $target == "$folder" || $target == "$folder"/* ]]; then
      mount -o remount,bind,ro "$target"
    fi
  done
done
for i in "${!bound[@]}"; do
  mkdir -p "${bound[$i]}"
  # Bound from the descriptor: the path itself may now lead into /tmp's tmpfs.
  mount --no-canonicalize --bind "/proc/self/fd/${bound_fds[$i]}" "${bound[$i]}"
  if ((i < ${#see[@]})); then
    mount -o remount,bind,ro "${bound[$i]}"
  fi
  exec {bound_fds[$i]}<&-
done
# Names in /tmp that the layers and the binds above made, not a test.
own_names=$(for folder in "$layers" "${bound[@]}"; do
  if [[ $folder == /tmp/* ]]; then
    rest=${folder#/tmp/}
    echo "${rest%%/*}"
  fi
done | sort -u)

export TMPDIR=/tmp
unset TEST_TMPDIR TMP TEMP TEMPDIR

# Notes each name made or moved directly into /tmp, one a line (escaped as
# Python writes a string), until SIGTERM; the first line says it watches.
names=$(mktemp -p "${keep[0]}" .confined-names.XXXXXX)
python3 - "$names" <<'EOF' &
import ctypes, os, signal, struct, sys
libc = ctypes.CDLL(None, use_errno=True)
IN_MOVED_TO, IN_CREATE, IN_Q_OVERFLOW = 0x80, 0x100, 0x4000
fd = libc.inotify_init1(os.O_CLOEXEC)
if fd < 0 or libc.inotify_add_watch(fd, b"/tmp", IN_CREATE | IN_MOVED_TO) < 0:
    sys.exit("confined.sh: cannot watch /tmp: " + os.strerror(ctypes.get_errno()))
out = open(sys.argv[1], "w", buffering=1)
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
out.write("#watching\n")
while True:
    data = os.read(fd, 1 << 16)
    at = 0
    while at < len(data):
        _, mask, _, size = struct.unpack_from("iIII", data, at)
        name = data[at + 16:at + 16 + size].rstrip(b"\0")
        at += 16 + size
        if mask & IN_Q_OVERFLOW:
            out.write("#overflow\n")
        else:
            out.write(repr(name.decode(errors="surrogateescape"))[1:-1] + "\n")
EOF
watcher=$!
for ((tries = 0; tries < 200; ++tries)); do
  grep -q '^#watching$' "$names" 2>/dev/null && break
  kill -0 "$watcher" 2>/dev/null || { echo "confined.sh: the watch of /tmp did not start" >&2; exit 2; }
  sleep 0.05
done

status=0
"$@" || status=$?

kill "$watcher" && wait "$watcher" || true
failed=false
fixed=$(grep -v '^#' "$names" | grep -vxF -e "$own_names" -e '' | grep -Ev "$unique_names" | sort -u || true)
if [[ -n $fixed ]]; then
  echo "confined.sh: a test made a name in /tmp that another run makes too (use a unique folder, e.g. krvtest::TempDir or mktemp -d):" >&2
  sed 's/^/  \/tmp\//' <<<"$fixed" >&2
  failed=true
fi
left=$(cd /tmp && ls -A | grep -vxF -e "$own_names" -e '' || true)
# In a layer: each file written, made or removed (a whiteout) and each empty
# folder made; a folder that is there because something beneath it was
# written is named by what lies beneath it.
written=$(cd "/proc/self/fd/$layers_fd" && for folder in "${overlaid[@]}"; do
  name=${folder#/}
  find "$name" -mindepth 1 \( ! -type d -o -empty \) -printf '/%p\n'
done | grep -vxF -e "$(printf '%s\n' "${hidden[@]}")" -e '' || true
cd "/proc/self/fd/$layers_fd/empty" && for folder in "${emptied[@]}"; do
  find "${folder#/}" -mindepth 1 \( ! -type d -o -empty \) -printf '/%p\n'
done)
if [[ -n $left ]]; then
  echo "confined.sh: left in /tmp after the tests:" >&2
  sed 's/^/  \/tmp\//' <<<"$left" >&2
  failed=true
fi
if [[ -n $written ]]; then
  echo "confined.sh: written in the machine's folders or in root's home (kept from the machine, but no test may write there):" >&2
  sed 's/^/  /' <<<"$written" >&2
  failed=true
fi
if grep -qx '#overflow' "$names"; then
  echo "confined.sh: the watch of /tmp overflowed: names may be missing" >&2
  failed=true
fi
rm -f "$names"
if $failed && ((status == 0)); then
  status=1
fi
exit "$status"
