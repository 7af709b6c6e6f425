# Sourced by the scripts that write into the checkout ($top). Only the system packages need
# root: run by root in a checkout that belongs to another user, `as_checkout_owner
# [--packages] SCRIPT ARGS...` installs the system packages (with --packages), then runs the
# script again as that user (with the user's home and groups, the rest of the environment
# kept), so that nothing in the checkout becomes root's. Otherwise it returns.
as_checkout_owner() {
  local uid; uid=$(stat -c %u "$top")
  if [ "$(id -u)" -ne 0 ] || [ "$uid" -eq 0 ]; then return 0; fi
  local entry name gid home
  if ! entry=$(getent passwd "$uid"); then
    echo "the checkout $top belongs to user id $uid, which has no account here; run the command as its owner or give the checkout to one" >&2
    exit 1
  fi
  IFS=: read -r name _ _ gid _ home _ <<<"$entry"
  if [ "$1" = --packages ]; then "$top/scripts/setup.sh" --packages; shift; fi
  local script=$1; shift
  cd "$top"
  # Root's runtime folder is not the owner's.
  exec setpriv --reuid="$uid" --regid="$gid" --init-groups \
    env -u XDG_RUNTIME_DIR HOME="$home" USER="$name" LOGNAME="$name" "$script" "$@"
}
