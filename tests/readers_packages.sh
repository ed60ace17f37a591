# Sourced by the tests that need Debian packages: ensure_packages NAME... installs what is
# missing (through sudo when not root) and ends the test as skipped (exit 77) when the
# packages cannot be installed here.
ensure_packages() {
  local missing=() p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  ((${#missing[@]})) || return 0

  local as_root=(env DEBIAN_FRONTEND=noninteractive)
  if [ "$(id -u)" -ne 0 ]; then
    if ! sudo -n true 2>/dev/null; then
      echo "SKIP: ${missing[*]} missing, and neither root nor sudo is available to install them"
      exit 77
    fi
    as_root=(sudo -n env DEBIAN_FRONTEND=noninteractive)
  fi
  echo "installing ${missing[*]}"
  if ! { "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=300 update -qq &&
         "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=300 install -y -qq \
           --no-install-recommends "${missing[@]}"; } >/dev/null 2>&1; then
    echo "SKIP: could not install ${missing[*]}"
    exit 77
  fi
}
