# Packages of the camera plug-in: the parameter text (XML), the device's REST
# interface (libcurl; OpenSSL for the certificate fingerprints) and the
# archives of its logger (libzip).
kestrow_product_pkg(PLUGIN PUGIXML pugixml)
kestrow_product_pkg(PLUGIN LIBCURL libcurl)
kestrow_product_pkg(PLUGIN LIBZIP libzip)
kestrow_product_pkg(PLUGIN LIBSSL libssl)
kestrow_product_pkg(PLUGIN LIBCRYPTO libcrypto)
# The command line of console_host, the plug-in's test host.
kestrow_product_cli11(PLUGIN)
