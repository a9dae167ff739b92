#!/bin/sh
# Fails when any given program loads (directly or through another library) a window-toolkit,
# drawing, X11, font or HTML library, or the product's UI libraries; or, before --icu-allowed,
# ICU or the library of the text operations that use it (the root daemon and its client use none
# of them).
#   links-no-toolkit.sh PROGRAM... [--icu-allowed PROGRAM...]
set -u
toolkit='cairo|pango|harfbuzz|freetype|fontconfig|pixman|png|X11|Xext|Xrender|xcb|litehtml|gumbo|gdk|gtk|qel_appkit|qel_webkit|QelUI|QelShared|QelNotificationCenterCore'
forbidden="$toolkit|icu|qel_foundation_unicode"
status=0
for program in "$@"; do
  if [ "$program" = --icu-allowed ]; then
    forbidden=$toolkit
    continue
  fi
  if ! libs=$(ldd "$program"); then
    echo "cannot list the libraries of $program" >&2
    status=1
    continue
  fi
  bad=$(printf '%s\n' "$libs" | awk '{print $1}' | grep -E "$forbidden")
  if [ -n "$bad" ]; then
    echo "$program loads:" >&2
    printf '  %s\n' $bad >&2
    status=1
  fi
done
exit $status
