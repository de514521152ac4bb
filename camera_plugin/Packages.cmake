# Packages of the camera plug-in: the parameter text (XML), the device's REST
# interface (libcurl; OpenSSL for the certificate fingerprints) and the
# archives of its logger (libzip).
kestrow_product_pkg(PLUGIN PUGIXML pugixml)
kestrow_product_pkg(PLUGIN LIBCURL libcurl)
kestrow_product_pkg(PLUGIN LIBZIP libzip)
kestrow_product_pkg(PLUGIN LIBSSL libssl)
kestrow_product_pkg(PLUGIN LIBCRYPTO libcrypto)
# Live view and recording (FFmpeg's libraries) and the camera forms (Qt 6
# Widgets).
kestrow_product_pkg(PLUGIN LIBAV libavformat libavcodec libswscale libavutil)
find_package(Qt6 QUIET COMPONENTS Widgets)
if(NOT Qt6Widgets_FOUND)
  list(APPEND KESTROW_PLUGIN_MISSING "Qt6 Widgets (qt6-base-dev)")
endif()
# The command line of console_host, the plug-in's test host.
kestrow_product_cli11(PLUGIN)
