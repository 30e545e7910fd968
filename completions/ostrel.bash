# SPDX-License-Identifier: MIT
# bash completion for ostrel: the options, and directories for DIR.
_ostrel() {
    local cur=${COMP_WORDS[COMP_CWORD]} word mode= form= dir= ended= i
    COMPREPLY=()
    # What the words before the cursor chose: a mode, a form of --tree and
    # --list, a DIR, the end of options.
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ -z $ended && $word == -- ]]; then
            ended=1
        elif [[ -z $ended && $word == -?* ]]; then
            case $word in
                -h | --help | -V | --version) return 0 ;;
                --tree | --list | --drives) mode=$word ;;
                --json | -0 | --null | --host-names) form=$word ;;
            esac
        else
            dir=$word
        fi
    done
    if [[ -z $ended && $cur == -* ]]; then
        local options=
        if [[ -z $mode ]]; then
            options="--tree --list"
            [[ -z $dir && -z $form ]] && options+=" --drives --help --version"
        fi
        [[ -z $form && $mode != --drives ]] && options+=" --json --null --host-names"
        [[ -z $dir && $mode != --drives ]] && options+=" --"
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        return 0
    fi
    # One DIR at most, and none after --drives.
    [[ -n $dir || $mode == --drives ]] && return 0
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -d -- "$cur")
}
complete -F _ostrel ostrel
