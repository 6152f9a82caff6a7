#!/bin/sh
# The include rules of docs/architecture.md, checked on the text of src/: a
# folder includes only the folders below it, and only src/platform/imaging/
# includes the imaging libraries' headers. Prints every include that breaks
# them.
cd "$(dirname "$0")/../src" || exit 2
status=0
checked=""
check() { # folder, the folders it may include
  folder=$1
  shift
  allowed="$folder $*"
  checked="$checked $folder"
  # The folder of an include is its path without the file name:
  # "platform/os/paths.h" is in platform/os.
  for included in $(grep -hoE '^#include "[a-z_/]+/' "$folder"/* | sed 's/#include "//; s|/$||' | sort -u); do
    case " $allowed " in
      *" $included "*) ;;
      *) grep -nE "^#include \"$included/[a-z_]+\.h\"" "$folder"/* | sed "s|^|$folder may not include $included/: |"; status=1 ;;
    esac
  done
}
check cli inputs batch engine platform/imaging platform/os
check batch inputs engine platform/imaging platform/os
check inputs platform/imaging platform/os
check engine platform/imaging platform/os
check platform/imaging platform/os
check platform/os
# Every source file sits in a folder that the rules above cover.
for file in $(find . -name '*.h' -o -name '*.cpp'); do
  case " $checked " in
    *" $(dirname "${file#./}") "*) ;;
    *) echo "$file is in no folder of the include rules"; status=1 ;;
  esac
done
if grep -rnE '^#include <(vips|libheif|jpeglib|jerror|webp|libdeflate|lcms2|glib|png|tiff)' cli inputs batch engine platform/os; then
  echo "only src/platform/imaging/ includes the imaging libraries' headers"
  status=1
fi
exit $status
