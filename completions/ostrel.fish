# SPDX-License-Identifier: MIT
# fish completion for ostrel: the options, and directories for DIR.
complete -c ostrel -f
complete -c ostrel -s h -l help -d 'Print the help'
complete -c ostrel -s V -l version -d 'Print the version'
complete -c ostrel -l tree -d 'Print the directory tree of DIR or of the current drive'
complete -c ostrel -l list -d 'Print the directory list of DIR or of the current directory'
complete -c ostrel -l drives -d 'Print each drive letter, its kind and host directory'
complete -c ostrel -l json -d 'With --tree or --list: one JSON document'
complete -c ostrel -s 0 -l null -d 'With --tree or --list: host paths, each ended by a NUL'
complete -c ostrel -l host-names -d 'With --tree or --list: the host name after each 8.3 name'
complete -c ostrel -n 'not __fish_contains_opt -s h -s V drives help version' -a '(__fish_complete_directories)'
