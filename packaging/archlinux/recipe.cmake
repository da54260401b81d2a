# Arch Linux's recipe, and the key where Arch's packagers keep it.
recipe_file(PKGBUILD.in PKGBUILD)
recipe_key(keys/pgp/${FINGERPRINT}.asc)
