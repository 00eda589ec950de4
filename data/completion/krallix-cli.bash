# bash completion for krallix-cli                              -*- shell-script -*-

_krallix_cli()
{
    local cur prev words cword
    _init_completion -s || return

    local commands="links grab probe"
    local common="--help --use-settings --proxy --no-proxy --login --user-agent --header
        --limit-rate --wait --thorough --render --render-memory --allow-local --full-size
        --next-pages --quiet -q -v -i"
    local grabopts="-P --into --parallel --name-pattern --min-size --skip-duplicates
        --archive --forget-archive --no-min-size --no-skip-duplicates --no-archive --no-xattr"

    case $prev in
        -P | --into)
            _filedir -d
            return
            ;;
        -i | --html | --archive)
            _filedir
            return
            ;;
        --proxy | --login | --user-agent | --header | --limit-rate | --wait | \
            --render-memory | --next-pages | --parallel | --name-pattern | --min-size)
            return
            ;;
    esac
    [[ $was_split ]] && return

    local command="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            links | grab | probe)
                command=${words[i]}
                break
                ;;
        esac
    done

    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi
    if [[ $cur == -* ]]; then
        case $command in
            links) COMPREPLY=($(compgen -W "$common --html --full-urls" -- "$cur")) ;;
            grab) COMPREPLY=($(compgen -W "$common $grabopts" -- "$cur")) ;;
            probe) COMPREPLY=($(compgen -W "$common --parallel" -- "$cur")) ;;
        esac
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
    fi
} &&
    complete -F _krallix_cli krallix-cli
