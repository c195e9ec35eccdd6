#!/usr/bin/env bash
# Makes the test PKI in folder $1: a root, an intermediate, RSA and EC signers, an RSA
# signer whose validity ended in 2021, a certificate whose key is never imported, and
# PKCS#12 files for pk12util.
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"

ca_ext() { printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\nsubjectKeyIdentifier=hash\n'; }
leaf_ext() { printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n'; }

openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out root.key 2>/dev/null
openssl req -x509 -new -key root.key -subj "/O=Zarto Test/CN=Zarto Test Root" -days 3650 -set_serial 1 \
  -extensions v3 -config <(printf '[req]\ndistinguished_name=dn\n[dn]\n[v3]\n'; ca_ext) -out root.pem

openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out inter.key 2>/dev/null
openssl req -new -key inter.key -subj "/O=Zarto Test/CN=Zarto Test Intermediate" -out inter.csr
openssl x509 -req -in inter.csr -CA root.pem -CAkey root.key -set_serial 2 -days 3000 \
  -extfile <(ca_ext) -out inter.pem 2>/dev/null
openssl x509 -in inter.pem -outform DER -out inter.der

# leaf_cert <key> <subject> <serial> <out.pem> [extra extension lines]
leaf_cert() {
  openssl req -new -key "$1" -subj "$2" -out "$4.csr"
  openssl x509 -req -in "$4.csr" -CA inter.pem -CAkey inter.key -set_serial "$3" -days 2000 \
    -extfile <(leaf_ext; printf '%s\n' "${@:5}") -out "$4" 2>/dev/null
}

openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.key 2>/dev/null
openssl req -new -key rsa.key -subj "/C=ES/serialNumber=IDCES-12345678Z/CN=Test Signer" -out rsa.csr
leaf_cert rsa.key "/C=ES/serialNumber=IDCES-12345678Z/CN=Test Signer" 10 rsa.pem

openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.key
leaf_cert ec.key "/CN=Test EC Signer" 11 ec.pem

openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out nokey.key
leaf_cert nokey.key "/CN=Test Without Key" 12 nokey.pem

# `openssl x509` only issues from now on; `openssl ca` takes explicit dates.
mkdir -p ca_db
: > ca_db/index.txt
printf '%s\n' 13 > ca_db/serial
printf '[ca]\ndefault_ca=inter\n[inter]\ndatabase=ca_db/index.txt\nserial=ca_db/serial\nnew_certs_dir=ca_db\ncertificate=inter.pem\nprivate_key=inter.key\ndefault_md=sha256\npolicy=any\n[any]\ncommonName=supplied\n' > ca.cnf
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out expired.key 2>/dev/null
openssl req -new -key expired.key -subj "/CN=Test Expired Signer" -out expired.csr
openssl ca -batch -notext -config ca.cnf -in expired.csr -startdate 200101000000Z -enddate 211231235959Z \
  -extfile <(leaf_ext) -out expired.pem 2>/dev/null

cat inter.pem root.pem > chain.pem
p12() { openssl pkcs12 -export -inkey "$1" -in "$2" "${@:4}" -passout pass:test -name "$(basename "$3" .p12)" -out "$3"; }
p12 rsa.key rsa.pem rsa_chain.p12 -certfile chain.pem
p12 rsa.key rsa.pem rsa_alone.p12
p12 ec.key ec.pem ec_chain.p12 -certfile chain.pem
p12 expired.key expired.pem expired_chain.p12 -certfile chain.pem
rm -f ./*.tmp
