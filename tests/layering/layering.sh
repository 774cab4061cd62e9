#!/usr/bin/env bash
# Dependencies point down: a folder includes headers only of the folders below it, the folders the
# programs without a window are made of include Qt Core (and Qt Sql) headers alone, and those
# programs load no Qt Gui nor Qt Widgets.
# Usage: layering.sh SOURCE_DIR QT_INCLUDE_ROOT [PROGRAM...]
set -u
src=$1
qt=$2
shift 2

declare -A below=(
    [model]="" [files]="model" [link]="model files" [ui]="model files link" [cli]="model files link"
    [app]="model files link ui" [flasher]="model" [station]="model files link ui app")
declare -A qtModules=(
    [model]="QtCore" [files]="QtCore QtSql" [link]="QtCore" [cli]="QtCore" [flasher]="QtCore")
faults=0

for folder in "${!below[@]}"; do
    while IFS=: read -r file line text; do
        used=$(sed -nE 's|^[[:space:]]*#include "([a-z]+)/.*|\1|p' <<<"$text")
        [ -n "$used" ] && [ -d "$src/$used" ] || continue
        case " ${below[$folder]} $folder " in
            *" $used "*) ;;
            *) echo "${file#"$src"/}:$line: $folder/ includes a header of $used/"; faults=1 ;;
        esac
    done < <(grep -rnE '#include "[a-z]+/' "$src/$folder" --include='*.cpp' --include='*.h')
done

for folder in "${!qtModules[@]}"; do
    while IFS=: read -r file line text; do
        header=$(sed -nE 's|^[[:space:]]*#include <(Q[A-Za-z]*)>.*|\1|p' <<<"$text")
        [ -n "$header" ] || continue
        found=
        for module in ${qtModules[$folder]}; do
            [ -e "$qt/$module/$header" ] && found=$module
        done
        if [ -z "$found" ]; then
            echo "${file#"$src"/}:$line: $folder/ includes <$header>, which is not in ${qtModules[$folder]}"
            faults=1
        fi
    done < <(grep -rnE '#include <Q[A-Za-z]*>' "$src/$folder" --include='*.cpp' --include='*.h')
done

for program in "$@"; do
    loaded=$(ldd "$program" | grep -oE 'libQt5(Gui|Widgets)' | sort -u | tr '\n' ' ')
    if [ -n "$loaded" ]; then
        echo "$(basename "$program") loads $loaded"
        faults=1
    fi
done

[ "$faults" = 0 ] && echo "Every include points down; the programs without a window load no Qt Gui."
exit "$faults"
