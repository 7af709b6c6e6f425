#!/usr/bin/env bash
# Installs the udev rules that give the logged-in user the Vorn devices' hidraw nodes and
# /dev/uinput (platform/linux/70-vorn.rules), then has udev apply them to what is plugged in
# now. Run as root. UDEV_RULES_DIR overrides the target folder (default /etc/udev/rules.d).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dest=${UDEV_RULES_DIR:-/etc/udev/rules.d}
if [ "$(id -u)" -ne 0 ]; then
  echo "run as root: sudo $0" >&2
  exit 1
fi
install -D -m 0644 "$top/platform/linux/70-vorn.rules" "$dest/70-vorn.rules"
echo "installed $dest/70-vorn.rules"
if command -v udevadm >/dev/null 2>&1 && udevadm control --reload-rules 2>/dev/null; then
  udevadm trigger --action=change --subsystem-match=hidraw --subsystem-match=misc
  echo "udev reloaded; devices plugged in now have the new permissions"
else
  echo "udev is not running here: the rules apply from its next start; plug the devices in again then" >&2
fi
