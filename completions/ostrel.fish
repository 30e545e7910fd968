# SPDX-License-Identifier: MIT
# fish completion for ostrel: the options, and directories for DIR.
complete -c ostrel -f
complete -c ostrel -s h -l help -d 'Print the help'
complete -c ostrel -s V -l version -d 'Print the version'
complete -c ostrel -l tree -d 'Print the directory tree of DIR or of the current drive'
complete -c ostrel -l list -d 'Print the directory list of DIR or of the current directory'
complete -c ostrel -l drives -d 'Print each drive letter, its kind and host directory'
complete -c ostrel -n 'not __fish_contains_opt -s h -s V drives help version' -a '(__fish_complete_directories)'
