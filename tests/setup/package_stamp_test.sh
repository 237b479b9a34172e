#!/bin/bash
# The package check's stamp (tools/packages.sh): a look that found every
# package installed is not made again while dpkg's database is as it was,
# and is made again as soon as dpkg has written its status file or its
# journal; a look that finds a package missing is made every time.  On a
# made-up database (DPKG_ADMINDIR) with a stand-in dpkg-query on PATH that
# records each call and says installed whatever file says so:
#
#   package_stamp_test.sh WORK
set -u
work=$(realpath -m "$1")
project=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$work" && mkdir -p "$work/bin" "$work/dpkg/updates" "$work/project/tools" "$work/project/build" || exit 1
# A copy of packages.sh, so that its stamps go into this test's build/.
cp "$project/tools/packages.sh" "$work/project/tools/" || exit 1
: > "$work/dpkg/status"
cat > "$work/bin/dpkg-query" <<STANDIN
#!/bin/bash
echo call >> "$work/calls"
for p in "\${@:3}"; do
  grep -qxF "\$p" "$work/installed" && echo "ii \$p:amd64"
done
exit 0
STANDIN
chmod +x "$work/bin/dpkg-query"
export DPKG_ADMINDIR=$work/dpkg PATH=$work/bin:$PATH
. "$work/project/tools/packages.sh"
base_packages="one two"

fail=0
# look WHAT CALLS: ensure_packages base asks dpkg-query CALLS times (0 or 1)
# and returns 0.
look() {
  local what=$1 want=$2 status calls
  : > "$work/calls"
  ensure_packages base 2>/dev/null
  status=$?
  calls=$(wc -l < "$work/calls")
  if ((status == 0 && calls == want)); then echo "ok: $what"
  else echo "FAIL: $what: status $status, $calls calls of dpkg-query (wanted $want)" >&2; fail=1; fi
}

printf 'one\ntwo\n' > "$work/installed"
look "the first look asks dpkg" 1
look "again, nothing changed: the stamp answers" 0
touch -d '+1 second' "$work/dpkg/status"
look "dpkg wrote its status file: asked again" 1
look "and then not again" 0
: > "$work/dpkg/updates/0000"
touch -d '+2 seconds' "$work/dpkg/updates"
look "dpkg wrote into its journal: asked again" 1
# A package removed (dpkg writes its status), then asked for: not root (a
# stand-in id), the command is told to install it, and every look asks
# dpkg again.
printf '#!/bin/sh\n[ "$1" = -u ] && echo 1000 && exit 0\nexec /usr/bin/id "$@"\n' > "$work/bin/id"
chmod +x "$work/bin/id"
printf 'one\n' > "$work/installed"
touch -d '+3 seconds' "$work/dpkg/status"
for round in 1 2; do
  : > "$work/calls"
  ensure_packages base > "$work/out" 2>&1
  status=$? calls=$(wc -l < "$work/calls")
  if ((status == 2 && calls >= 1)) && grep -q "apt-get install .* two$" "$work/out"; then
    echo "ok: a package missing (look $round): dpkg asked, told to install it"
  else
    echo "FAIL: a package missing (look $round): status $status, $calls calls of dpkg-query: $(cat "$work/out")" >&2
    fail=1
  fi
done
exit $fail
