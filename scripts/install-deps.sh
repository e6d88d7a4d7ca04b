#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests (ASan+UBSan and ThreadSanitizer) and the
# benchmarks need, only those that are missing; --desktop and --lint add what those checks use.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config git clang-format
  nlohmann-json3-dev libssl-dev libarchive-dev libicu-dev uuid-dev libcurl4-openssl-dev
  qt6-base-dev qt6-svg-dev libgl-dev libxcb1-dev libcanberra-dev libcanberra-pulse libpulse-dev sound-theme-freedesktop libasound2-plugins
  libglib2.0-dev libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev desktop-file-utils libglib2.0-bin
  appstream dpkg-dev jq openssl xz-utils
  libxkbcommon-dev libxkbcommon-x11-dev libxcb-xkb-dev libxcb-xtest0-dev libxcb-xinput-dev libxcb-res0-dev
)
for option in "$@"; do
  case "$option" in
    # What the screenshot and real-desktop checks use.
    # The icon theme gives the windows, the menu and the HUD their pictures on a bare session;
    # GTK 3 through Debian's Python bindings is the GTK application the guard is tried on.
    --desktop) packages+=(xvfb xauth openbox imagemagick x11-utils trayer pulseaudio pulseaudio-utils xdotool x11-xkb-utils xterm adwaita-icon-theme fonts-dejavu-core python3-gi gir1.2-gtk-3.0) ;;
    # What the lint preset runs beside the compiler.
    --lint) packages+=(clang-tidy) ;;
    *) echo "unknown option: $option (--desktop, --lint)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
