#!/usr/bin/env bash
# Checks that the README's two commands pass on a fresh Debian 12 system:
# makes a minimal Debian 12 (bookworm) root from the Debian package registry
# (mmdebstrap, variant minbase, as the official container image is made, from
# the mirror this machine's apt uses), clones the committed tree into it
# (/src/krv, in a folder only root can enter, mode 0700, as a clone in root's
# home is; root's home stays as base-files makes it, without .local), enters
# it as root in namespaces of its own (mount, PID, UTS, IPC; the machine's
# network) and runs `bash scripts/demo.sh`, then `bash scripts/test.sh`, with
# an empty environment. Prints whether each passed and its wall and CPU
# seconds, then scripts/ci-cost.sh's figures.
#
# The root sees what a fresh machine has: its own /proc and /sys, a /dev of
# the usual nodes (null, zero, full, random, urandom, tty, fuse, loop-control,
# loop0-7, kmsg) with a new devpts instance and an empty /dev/shm, an empty
# /run, /etc/hosts naming localhost, the machine's /etc/resolv.conf. The run
# writes only build/fresh-root/ (the root, the log, the cost file). Needs root.
#
#   bash scripts/fresh-root.sh [--reuse] [--keep] [REV]
#     REV      the commit to check (HEAD by default)
#     --reuse  start from the root tarball a run before made
#              (build/fresh-root/bookworm-minbase.tar) instead of a new one
#     --keep   leave the root (build/fresh-root/root) in place at the end
#   KRV_JOBS is passed to both commands; KRV_FRESH_MIRROR names the mirror
#   in place of apt's (where neither names one, one line says so).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

reuse=false
keep=false
rev=HEAD
while (($# > 0)); do
  case $1 in
    --reuse) reuse=true ;;
    --keep) keep=true ;;
    -h | --help) sed -n '2,25p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "fresh-root.sh: unknown option $1" >&2; exit 2 ;;
    *) rev=$1 ;;
  esac
  shift
done

fail() {
  echo "fresh-root.sh: $*" >&2
  exit 2
}
[[ $(id -u) == 0 ]] || fail "needs root (to make the root and enter it in namespaces of its own)"
command -v mmdebstrap >/dev/null || fail "needs mmdebstrap (apt-get install mmdebstrap)"
unshare --mount --pid --fork true 2>/dev/null || fail "cannot make mount and PID namespaces here"
commit=$(git rev-parse --verify "$rev^{commit}") || fail "no commit $rev"

. scripts/debian-mirror.sh || exit 2

dir=$repo/build/fresh-root
root=$dir/root
tarball=$dir/bookworm-minbase.tar
log=$dir/run.log
mkdir -p "$dir"
exec > >(tee "$log") 2>&1

echo "fresh-root: commit $commit; mirror $mirror, $security; KRV_JOBS=${KRV_JOBS:-(all cores)}"
echo "fresh-root: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) at the start"
if [[ -d $root ]]; then
  # A root a run before left (its mounts ended with its namespace).
  rm -rf --one-file-system "$root"
fi
if $reuse && [[ -s $tarball ]]; then
  echo "fresh-root: reusing $tarball (made $(date -r "$tarball" -u '+%F %T UTC'))"
else
  echo "fresh-root: making a minimal Debian 12 root from $mirror"
  rm -f "$tarball.new"
  mmdebstrap --quiet --variant=minbase --format=tar bookworm "$tarball.new" \
    "deb $mirror bookworm main" "deb $mirror bookworm-updates main" "deb $security bookworm-security main"
  mv "$tarball.new" "$tarball"
fi
mkdir "$root"
tar -C "$root" -xpf "$tarball"

[[ ! -e $root/root/.local ]] || fail "root's home in the new root holds .local"
echo "fresh-root: root's home holds: $(cd "$root/root" && ls -A | tr '\n' ' ')"
# What a machine's installer writes beside the packages.
echo krv-fresh >"$root/etc/hostname"
printf '127.0.0.1\tlocalhost\n127.0.1.1\tkrv-fresh\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
rm -f "$root/etc/resolv.conf"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"

# The committed tree, not the working files, in a folder other users cannot
# enter.
mkdir -m 0700 "$root/src"
git clone --quiet --no-local --no-checkout "$repo" "$root/src/krv"
git -C "$root/src/krv" -c advice.detachedHead=false checkout --quiet "$commit"
git -C "$root/src/krv" remote remove origin

# In the root, as root with an empty environment: the README's two commands,
# each timed (children included), then the cost file's figures.
cat >"$root/src/readme-commands.sh" <<'EOF'
set -uo pipefail
cd /src/krv
mkdir -p build
failed=0
run() {
  local name=$1 status=0 wall user sys verdict
  shift
  echo "fresh-root: running $*"
  local TIMEFORMAT="%R %U %S"
  { time "$@" 2>&3 3>&- || status=$?; } 3>&2 2>build/.fresh-root-times
  read -r wall user sys <build/.fresh-root-times
  if ((status == 0)); then verdict=passed; else verdict="FAILED (status $status)"; failed=1; fi
  awk -v n="$name" -v v="$verdict" -v w="$wall" -v u="$user" -v s="$sys" 'BEGIN {
    printf "fresh-root: %s %s: wall %.1f s, CPU %.1f s (user %.1f, sys %.1f)\n", n, v, w, u + s, u, s }' |
    tee -a build/fresh-root-verdicts.txt
}
run demo.sh bash scripts/demo.sh
run test.sh bash scripts/test.sh
echo "fresh-root: bash scripts/ci-cost.sh:"
bash scripts/ci-cost.sh || failed=1
echo "fresh-root: root's home holds: $(ls -A /root | tr '\n' ' ')"
exit "$failed"
EOF

# Inside the new namespaces: mounts what a fresh machine has, moves into the
# root and runs the two commands.
inner=$(cat <<'EOF'
set -euo pipefail
root=$1
mount --make-rprivate /
mount --bind "$root" "$root"
mount -t proc -o nosuid,nodev,noexec proc "$root/proc"
mount -t sysfs -o nosuid,nodev,noexec,ro sysfs "$root/sys" 2>/dev/null || mount --rbind -o ro /sys "$root/sys"
mount -t tmpfs -o nosuid,mode=0755,size=64m dev "$root/dev"
for node in null zero full random urandom tty fuse loop-control loop0 loop1 loop2 loop3 loop4 loop5 loop6 loop7 kmsg; do
  [[ -e /dev/$node ]] || continue
  touch "$root/dev/$node"
  mount --bind "/dev/$node" "$root/dev/$node"
done
mkdir -m 0755 "$root/dev/pts"
mkdir -m 1777 "$root/dev/shm"
mount -t devpts -o newinstance,nosuid,noexec,gid=5,mode=0620,ptmxmode=0666 devpts "$root/dev/pts"
mount -t tmpfs -o nosuid,nodev,mode=1777 shm "$root/dev/shm"
ln -s pts/ptmx "$root/dev/ptmx"
ln -s /proc/self/fd "$root/dev/fd"
ln -s /proc/self/fd/0 "$root/dev/stdin"
ln -s /proc/self/fd/1 "$root/dev/stdout"
ln -s /proc/self/fd/2 "$root/dev/stderr"
mount -t tmpfs -o nosuid,nodev,mode=0755 run "$root/run"
mkdir -m 1777 "$root/run/lock"
chmod 1777 "$root/tmp"
hostname krv-fresh
cd "$root"
mkdir .krv-old-root
pivot_root . .krv-old-root
cd /
umount -l /.krv-old-root
rmdir /.krv-old-root
exec env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash TERM=${TERM:-dumb} \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin ${KRV_JOBS:+KRV_JOBS=$KRV_JOBS} \
  /bin/bash /src/readme-commands.sh
EOF
)

status=0
unshare --mount --pid --uts --ipc --fork --kill-child -- bash -c "$inner" fresh-root "$root" || status=$?

cp "$root/src/krv/build/ci-cost.txt" "$dir/ci-cost.txt" 2>/dev/null || true
echo "fresh-root: summary (log in $log):"
cat "$root/src/krv/build/fresh-root-verdicts.txt" 2>/dev/null || echo "fresh-root: no command ran"
if ! $keep; then
  rm -rf --one-file-system "$root"
fi
if ((status == 0)); then
  echo "fresh-root: both commands passed on a fresh Debian 12 root"
else
  echo "fresh-root: FAILED (status $status)"
fi
exit "$status"
