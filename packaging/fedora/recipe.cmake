# Fedora's recipe, named as Fedora names a package's, and the key as a source
# of its own, which %gpgverify reads.
recipe_file(diamond.rpmbuild.in diamond.spec)
recipe_key(gpgkey-${FINGERPRINT}.asc)
