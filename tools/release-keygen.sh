#!/usr/bin/env bash
# Makes one P-256 release key pair with openssl.
#   tools/release-keygen.sh <key-id> <private-key.pem>
# The private key (unencrypted PKCS#8 PEM, mode 0600) goes to the given path, which must lie
# outside the repository and must not exist yet; keep it offline. The line to put in
# keys/release-keys.txt ("<key-id> <Base64 of the DER SubjectPublicKeyInfo>") is printed.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 <key-id> <private-key.pem>" >&2
  exit 2
fi
id=$1
pem=$2
case "$id" in
  *[!A-Za-z0-9._-]* | "") echo "key id may hold only letters, digits, '.', '_' and '-'" >&2; exit 2 ;;
esac
if [ -e "$pem" ]; then
  echo "$pem exists already; not overwriting a key" >&2
  exit 2
fi
repo=$(cd "$(dirname "$0")/.." && pwd -P)
dir=$(cd "$(dirname "$pem")" && pwd -P)
case "$dir/" in
  "$repo"/*) echo "the private key must not be written inside the repository ($repo)" >&2; exit 2 ;;
esac
umask 077
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -pkeyopt ec_param_enc:named_curve \
  -out "$pem"
chmod 600 "$pem"
spki=$(openssl pkey -in "$pem" -pubout -outform DER | base64 -w0)
echo "$id $spki"
