#!/bin/sh
# The include rules of docs/architecture.md, checked on the text of src/: a
# folder includes only the folders below it, only src/platform/imaging/
# includes the imaging libraries' headers, and each codec of our own only its
# coding library's. Prints every include that breaks them.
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
check inputs platform/os
check engine platform/imaging platform/os
check platform/imaging codecs/jpeg codecs/png platform/os
check codecs/jpeg platform/os
check codecs/png platform/os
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
if grep -rnE '^#include <(vips|libheif|webp|libdeflate|lcms2|glib|png|tiff)' codecs/jpeg; then
  echo "src/codecs/jpeg/ includes no imaging library's header but libjpeg's"
  status=1
fi
if grep -rnE '^#include <(vips|libheif|jpeglib|jerror|webp|lcms2|glib|png|tiff)' codecs/png; then
  echo "src/codecs/png/ includes no imaging library's header but libdeflate's"
  status=1
fi
exit $status
