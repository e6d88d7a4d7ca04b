#!/usr/bin/env bash
# Prints the feed entry for a release archive (from `cmake --build <build> --target
# release-archive`): its version as the packed program reports it, the download address, the
# archive's SHA-256 and its detached Ed25519 signature by the maker's key, in base64.
#   scripts/make-release.sh ARCHIVE PRIVATE_KEY.pem URL > feed.json
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 ARCHIVE PRIVATE_KEY.pem URL" >&2
  exit 2
fi
archive=$1 key=$2 url=$3
for file in "$archive" "$key"; do
  if [ ! -f "$file" ] || [ ! -r "$file" ]; then
    echo "make-release: cannot read $file" >&2
    exit 1
  fi
done
if [ -z "$url" ]; then
  echo "make-release: the download URL is empty" >&2
  exit 1
fi
# Another kind of key would sign happily and every update would then be refused.
if ! openssl pkey -in "$key" -noout -text 2>/dev/null | head -n 1 | grep -q '^ED25519 Private-Key'; then
  echo "make-release: $key is not an Ed25519 private key" >&2
  exit 1
fi

# Every user who updates gets the archive's modes: none may let another user change the program.
# (What tar cannot list is told apart below.)
if listing=$(tar --numeric-owner -tvJf "$archive" 2>/dev/null) &&
  ! awk '$1 !~ /^l/ && (substr($1, 6, 1) == "w" || substr($1, 9, 1) == "w" || $2 != "0/0") {
           bad = 1
         }
         END { exit bad }' <<<"$listing"; then
  echo "make-release: $archive has entries writable by group or others or not owned by 0/0" \
    "(pack it with the release-archive target)" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The version comes from the packed program itself: the updater installs only an archive whose
# program reports the version the feed names.
if ! tar -xJf "$archive" -C "$work" 2>/dev/null || [ ! -x "$work/bin/morvane" ]; then
  echo "make-release: $archive is not a release archive (no bin/morvane)" >&2
  exit 1
fi
if ! version=$(timeout --kill-after=2 20 "$work/bin/morvane" --version 2>/dev/null) ||
  [ -z "$version" ]; then
  echo "make-release: the program in $archive did not tell its version" >&2
  exit 1
fi

sha256=$(sha256sum -- "$archive" | cut -d ' ' -f 1)
openssl pkeyutl -sign -inkey "$key" -rawin -in "$archive" -out "$work/signature"
if [ "$(stat -c %s "$work/signature")" -ne 64 ]; then
  echo "make-release: signing $archive failed" >&2
  exit 1
fi
signature=$(base64 -w 0 "$work/signature")

jq -n --arg version "$version" --arg url "$url" --arg sha256 "$sha256" \
  --arg signature "$signature" \
  '{version: $version, url: $url, sha256: $sha256, signature: $signature, notes: ""}'
