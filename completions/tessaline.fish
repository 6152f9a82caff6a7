# fish completion for tessaline

set -l __tessaline_commands compress batch help

complete -c tessaline -f
complete -c tessaline -n "not __fish_seen_subcommand_from $__tessaline_commands" -a compress -d 'Compress image files and folders'
complete -c tessaline -n "not __fish_seen_subcommand_from $__tessaline_commands" -a batch -d 'Compress image files and folders'
complete -c tessaline -n "not __fish_seen_subcommand_from $__tessaline_commands" -a help -d 'Show the usage text'
complete -c tessaline -s h -l help -d 'Show the usage text'
complete -c tessaline -s v -l version -d 'Show the version'

set -l __tessaline_running "__fish_seen_subcommand_from compress batch"
complete -c tessaline -n $__tessaline_running -l out -x -a '(__fish_complete_directories)' -d 'Output folder'
complete -c tessaline -n $__tessaline_running -l format -x -a 'jpeg png heic webp' -d 'Output format (default: jpeg)'
complete -c tessaline -n $__tessaline_running -l quality -x -d 'JPEG/HEIC/WebP quality, 1-100 (default: 70)'
complete -c tessaline -n $__tessaline_running -l max -x -d 'Limit the longest side in pixels; never upscales'
complete -c tessaline -n $__tessaline_running -l suffix -x -d 'Filename suffix (default: -tessaline)'
complete -c tessaline -n $__tessaline_running -l overwrite -d 'Replace an existing output file'
complete -c tessaline -n $__tessaline_running -l json -d 'Print machine-readable results'
complete -c tessaline -n $__tessaline_running -l quiet -d 'Only print errors'
complete -c tessaline -n $__tessaline_running -l recursive -d 'Accepted; folders are always searched'
# Inputs: folders and image files.
function __tessaline_inputs
    for candidate in (__fish_complete_path (commandline -ct))
        set -l path (string split -f1 \t -- $candidate)
        if string match -qr -- '/$' $path
            or string match -qir -- '\.(jpe?g|png|hei[cf]|tiff?|webp|gif|bmp)$' $path
            printf '%s\n' $candidate
        end
    end
end
complete -c tessaline -n "$__tessaline_running; and not __fish_prev_arg_in --out --format --quality --max --suffix" \
  -a '(__tessaline_inputs)'
