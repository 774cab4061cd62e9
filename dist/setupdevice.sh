#!/bin/sh
# Starts SetupDevice in the user's workspace, prepared first on every start: the program finds
# its description file, settings, log, help and flashing tool relative to its working directory.
# Installed as setupdevice-tool and setupdevice-station too: then it runs the command-line
# companion or the station window on the same workspace, from the folder the user is in.
set -eu

prefix=$(dirname "$(dirname "$(readlink -f "$0")")")
program_dir=$prefix/lib/setupdevice
data_dir=$prefix/share/setupdevice

case ${XDG_DATA_HOME:-} in
    /*) data_home=$XDG_DATA_HOME ;;
    *) data_home=${HOME:?HOME is not set}/.local/share ;;
esac
work=$data_home/setupdevice

# Links name to target unless the user keeps a file or a link of their own there; a link into
# an installation (suffix) or one that leads nowhere is ours to renew.
link() {
    target=$1 name=$2 suffix=$3
    if [ -L "$name" ]; then
        case $(readlink "$name") in
            */"$suffix") ;;
            *) [ -e "$name" ] && return 0 ;;
        esac
    elif [ -e "$name" ]; then
        return 0
    fi
    ln -sfn "$target" "$name"
}

mkdir -p "$work/config" "$work/log"
link "$data_dir/setupdevice.xml" "$work/config/setupdevice.xml" share/setupdevice/setupdevice.xml
link "$data_dir/help" "$work/help" share/setupdevice/help
link "$program_dir/setupdevice.dll" "$work/setupdevice.dll" lib/setupdevice/setupdevice.dll

case ${0##*/} in
    setupdevice-tool) exec "$program_dir/setupdevice-tool" -C "$work" "$@" ;;
    setupdevice-station) exec "$program_dir/setupdevice-station" -C "$work" "$@" ;;
esac
cd "$work"
exec "$program_dir/setupdevice" "$@"
