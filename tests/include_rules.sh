#!/bin/sh
# The include rules of docs/architecture.md, checked on the text of src/: a
# folder includes only the folders below it, and only src/platform/ includes
# the imaging libraries' headers. Prints every include that breaks them.
cd "$(dirname "$0")/../src" || exit 2
status=0
check() { # folder, the folders it may include
  folder=$1
  shift
  allowed="$folder $*"
  for included in $(grep -rhoE '^#include "[a-z_]+/' "$folder" | sed 's/#include "//; s|/$||' | sort -u); do
    case " $allowed " in
      *" $included "*) ;;
      *) grep -rnE "^#include \"$included/" "$folder" | sed "s|^|$folder may not include $included/: |"; status=1 ;;
    esac
  done
}
check cli inputs batch engine platform
check batch inputs engine platform
check inputs platform
check engine platform
check platform
if grep -rnE '^#include <(vips|libheif|jpeglib|jerror|webp|libdeflate|glib|png|tiff)' cli inputs batch engine; then
  echo "only src/platform/ includes the imaging libraries' headers"
  status=1
fi
exit $status
