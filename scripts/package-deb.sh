#!/usr/bin/env bash
# Builds the Debian package (cpack -G DEB) in build/deb and checks it:
# its contents, its conffile, lintian (no error), then, on a Debian machine
# run as root, installs it with dpkg -i, checks the unit with
# systemd-analyze (verify, and the exposure figure, which must be 2.0 or
# lower), runs the program as root by hand and then the unit's ExecStart as
# orlix (in a private mount namespace over copies of the package's
# directories, never with the right to set the clock), and purges it,
# leaving nothing behind but the system user. systemd never starts it.
#
# Usage: scripts/package-deb.sh [--no-install]
# Ends with "package-deb: passed" (status 0) or "package-deb: FAILED: why".
set -euo pipefail
cd "$(dirname "$0")/.."
install=1
[ "${1:-}" = "--no-install" ] && install=0
build=build/deb
fail() {
  echo "package-deb: FAILED: $*"
  exit 1
}

# Warnings are the other configurations' business: a package build must not fail
# on a compiler's false alarm at -O3.
nice cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORLIX_TESTS=OFF -DORLIX_WERROR=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DORLIX_SYSTEMD_UNIT_DIR=/lib/systemd/system >/dev/null
nice cmake --build "$build" --target orlix orlix_man orlix_changelog >/dev/null
rm -f "$build"/orlix_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/orlix_*_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || fail "cpack made no orlix_<version>_<arch>.deb"
echo "package-deb: built $deb"

contents=$(dpkg-deb -c "$deb")
echo "$contents"
for path in ./usr/bin/orlix ./lib/systemd/system/orlix.service ./etc/orlix/orlix.reg \
  ./usr/share/man/man1/orlix.1.gz ./usr/share/doc/orlix/copyright \
  ./usr/share/doc/orlix/changelog.gz ./var/log/orlix/; do
  grep -q " $path\$" <<<"$contents" || fail "$path is not in the package"
done
grep -q "/var/lib/orlix/orlix.reg" <<<"$contents" && fail "the rewritten settings must not be shipped"
[ "$(dpkg-deb -f "$deb" Package)" = orlix ] || fail "package name"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles | grep -qx /etc/orlix/orlix.reg ||
  fail "/etc/orlix/orlix.reg is not a conffile"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles | grep -q /var/ &&
  fail "a file under /var is a conffile"

command -v lintian >/dev/null || fail "lintian is missing (Debian package lintian); run scripts/setup.sh"
# Errors fail the package; warnings are shown. Lintian's own exit status
# says only that it found something, which the tags below tell apart.
lintian_out=$(lintian --tag-display-limit 0 "$deb" 2>&1) || true
echo "$lintian_out"
grep -q "^E:" <<<"$lintian_out" && fail "lintian reports errors"
echo "package-deb: lintian: $(grep -c '^E:' <<<"$lintian_out" || true) error(s), $(grep -c '^W:' <<<"$lintian_out" || true) warning(s)"

if [ "$install" -eq 1 ]; then
  [ "$(id -u)" -eq 0 ] || fail "installing needs root (or --no-install)"
  if dpkg -s orlix >/dev/null 2>&1; then fail "orlix is already installed on this machine"; fi
  dpkg -i "$deb" >/dev/null || fail "dpkg -i"
  trap 'dpkg --purge orlix >/dev/null 2>&1 || true' EXIT
  getent passwd orlix >/dev/null || fail "no orlix user after installation"
  id -nG orlix | grep -qw dialout || fail "orlix is not in dialout"
  [ -f /var/lib/orlix/orlix.reg ] || fail "no settings in /var/lib/orlix"
  [ "$(stat -c %U /var/lib/orlix/orlix.reg)" = orlix ] || fail "the settings are not the service's"
  [ "$(stat -c '%U:%G %a' /var/lib/orlix/metrics)" = "orlix:orlix 755" ] ||
    fail "the metrics directory is $(stat -c '%U:%G %a' /var/lib/orlix/metrics 2>&1), not orlix:orlix 755"
  [ "$(stat -c %a /var/lib/orlix)" = 751 ] || fail "/var/lib/orlix is not 751"
  unit=/lib/systemd/system/orlix.service
  verify=$(systemd-analyze verify "$unit" 2>&1) || fail "systemd-analyze verify: $verify"
  [ -z "$verify" ] || fail "systemd-analyze verify says: $verify"
  echo "package-deb: systemd-analyze verify: clean"
  exposure=$(systemd-analyze security --offline=yes "$unit" 2>&1 | sed -n 's/.*Overall exposure level for orlix.service: \([0-9.]*\).*/\1/p')
  echo "package-deb: systemd-analyze security exposure: $exposure"
  awk -v e="$exposure" 'BEGIN { exit !(e != "" && e <= 2.0) }' || fail "exposure $exposure is above 2.0"
  # A run by hand as root, then the service: the service must still start
  # (its settings, journal and lock stay its own). In a private mount
  # namespace over copies of the package's directories and an empty /run;
  # root runs without the right to set the clock, the service as orlix
  # with nothing at all, its unit's ExecStart and environment, for 2 s.
  exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
  unit_env=$(sed -n 's/^Environment=//p' "$unit" | tr '\n' ' ')
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"; dpkg --purge orlix >/dev/null 2>&1 || true' EXIT
  cp -a /var/lib/orlix "$scratch/state"
  cp -a /var/log/orlix "$scratch/log"
  by_hand=$(unshare --mount --propagation private sh -c '
    set -e
    mount --bind "$1/state" /var/lib/orlix
    mount --bind "$1/log" /var/log/orlix
    mount -t tmpfs -o mode=0755 tmpfs /run
    setpriv --bounding-set=-sys_time --inh-caps=-all -- /usr/bin/orlix --no-gui --for 2 >/dev/null 2>&1 ||
      { echo "root run: status $?"; exit 0; }
    stat -c "settings %U:%G %a" /var/lib/orlix/orlix.reg
    stat -c "lock %U" /run/orlix/orlix.lock
    env -i PATH=/usr/bin:/bin LANG=C.UTF-8 RUNTIME_DIRECTORY=/run/orlix $2 \
      setpriv --reuid orlix --regid orlix --init-groups --bounding-set -all --inh-caps -all \
      --no-new-privs -- $3 --for 2 >/dev/null 2>"$1/service.stderr" ||
      { echo "service: status $?"; cat "$1/service.stderr"; exit 0; }
    echo "service: started and stopped"' sh "$scratch" "$unit_env" "$exec_start") ||
    fail "the runs by hand could not be made"
  echo "$by_hand" | sed 's/^/package-deb: after a root run by hand: /'
  [ "$by_hand" = "settings orlix:orlix 640
lock orlix
service: started and stopped" ] || fail "the service after a root run by hand: $by_hand"
  grep -Eq "runs as orlix \(uid [0-9]+\), the owner of its files, groups (.* )?dialout( .*)?; rights kept: CAP_SYS_NICE" \
    "$scratch/log/ORLIX.txt" || fail "the root run did not become orlix: $(tail -n 20 "$scratch/log/ORLIX.txt")"
  rm -rf "$scratch"
  trap 'dpkg --purge orlix >/dev/null 2>&1 || true' EXIT
  dpkg --purge orlix >/dev/null || fail "dpkg --purge"
  trap - EXIT
  for path in /usr/bin/orlix "$unit" /etc/orlix /var/lib/orlix /var/log/orlix \
    /usr/share/man/man1/orlix.1.gz /usr/share/doc/orlix; do
    [ ! -e "$path" ] || fail "$path is left after the purge"
  done
  echo "package-deb: installed, checked and purged; the system user orlix stays (as policy allows)"
fi
echo "package-deb: passed"
