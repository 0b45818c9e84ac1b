#!/usr/bin/env bash
# looks-on-usb.sh ARGUMENTS... — ends with status 0 when the utility, given
# these arguments, looks on USB. The arguments are read as it reads them: the
# last -P counts, and it skips USB unless its port number is 101 (the
# not-given value); the usage text (-?, or an option it does not know) ends
# the run before any search.
usb=0
for argument in "$@"; do
  [[ $argument == [-/]* ]] || continue
  # A second '/' or an existing file makes "/..." an image path, not an option.
  if [[ $argument == /* ]] && { [[ ${argument:1} == */* ]] || [ -e "$argument" ]; }; then continue; fi
  case ${argument:1:1} in
    [Pp])
      value=${argument:2}
      value=${value#"${value%%[![:space:]]*}"}
      [[ $value =~ ^\+?0*101([^0-9]|$) ]] && usb=0 || usb=1 ;;
    [BbDdEeFfGgIiKkMmNnRrSsTtUuVvYyZz]) ;;
    *) exit 1 ;;
  esac
done
exit $usb
