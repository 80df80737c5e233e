#!/usr/bin/env bash
# Authenticode signing for the Windows build.
#   sign.sh make-test-certificate DIR   makes DIR/test-certificate.pem and its encrypted key
#   sign.sh sign DIR FILE               signs FILE (a PE file or an MSI) in place
# A release certificate comes from the environment at build time:
#   ARDEN_SIGNING_CERT      the certificate chain (PEM or DER), or a PKCS#12 file (.pfx, .p12)
#   ARDEN_SIGNING_KEY       its private key (PEM or DER; not with PKCS#12)
#   ARDEN_SIGNING_PASSWORD  the key's (or PKCS#12 file's) password, if it has one
#   ARDEN_SIGNING_TIMESTAMP_URL  an RFC 3161 time-stamping server (optional; a signature
#                           without a timestamp stops verifying when the certificate expires)
# Without ARDEN_SIGNING_CERT the file is signed with the test certificate and a warning says so.
# DIR/verify-ca.txt names what the signatures verify against (the test certificate, or
# ARDEN_SIGNING_CA for a release), for the test that checks them.
set -euo pipefail
mode=$1 dir=$2

if [ "$mode" = make-test-certificate ]; then
  mkdir -p "$dir"
  umask 077
  # A password drawn afresh with the key; both stay in the build folder.
  "${OPENSSL:-openssl}" rand -hex 32 >"$dir/test-key.password"
  "${OPENSSL:-openssl}" req -x509 -newkey rsa:3072 -sha256 -days 3650 \
    -subj "/CN=Arden Card Printer USB Install test signing (not for release)" \
    -addext "basicConstraints=critical,CA:FALSE" -addext "keyUsage=critical,digitalSignature" \
    -addext "extendedKeyUsage=codeSigning" \
    -keyout "$dir/test-key.pem" -passout "file:$dir/test-key.password" \
    -out "$dir/test-certificate.pem.tmp" 2>/dev/null
  mv "$dir/test-certificate.pem.tmp" "$dir/test-certificate.pem"
  exit 0
fi

[ "$mode" = sign ] || { echo "sign.sh: unknown mode $mode" >&2; exit 2; }
file=$3
signer=(-certs "$dir/test-certificate.pem" -key "$dir/test-key.pem" -readpass "$dir/test-key.password")
ca=$dir/test-certificate.pem
if [ -n "${ARDEN_SIGNING_CERT:-}" ]; then
  case $ARDEN_SIGNING_CERT in
    *.pfx | *.p12) signer=(-pkcs12 "$ARDEN_SIGNING_CERT") ;;
    *) signer=(-certs "$ARDEN_SIGNING_CERT" -key "${ARDEN_SIGNING_KEY:?ARDEN_SIGNING_KEY names the certificate key}") ;;
  esac
  # Handed over in a file only its owner may read, removed on exit: a command line is visible
  # to every user of the machine. (osslsigncode cannot read a pipe.)
  if [ -n "${ARDEN_SIGNING_PASSWORD:-}" ]; then
    password_file=$(umask 077 && mktemp)
    trap 'rm -f "$password_file"' EXIT
    printf '%s' "$ARDEN_SIGNING_PASSWORD" >"$password_file"
    signer+=(-readpass "$password_file")
  fi
  ca=${ARDEN_SIGNING_CA:-}
  echo "signing $(basename "$file") with $ARDEN_SIGNING_CERT"
else
  echo "warning: no signing certificate given (ARDEN_SIGNING_CERT): $(basename "$file") is signed with" \
       "this build's own test certificate, which no Windows machine trusts. Do not ship it."
fi
stamp=()
[ -n "${ARDEN_SIGNING_TIMESTAMP_URL:-}" ] && stamp=(-ts "$ARDEN_SIGNING_TIMESTAMP_URL")
rm -f "$file.signed"
"${OSSLSIGNCODE:-osslsigncode}" sign "${signer[@]}" "${stamp[@]}" -h sha256 \
  -n "Arden Card Printer USB Install Service" -in "$file" -out "$file.signed" >/dev/null
mv "$file.signed" "$file"
# Empty for a release without ARDEN_SIGNING_CA: the system's trusted roots.
tmp=$(mktemp "$dir/verify-ca.XXXXXX")
printf '%s\n' "$ca" >"$tmp"
mv "$tmp" "$dir/verify-ca.txt"
