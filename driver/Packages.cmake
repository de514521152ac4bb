# Packages of the driver and of the tools and tests that run it.
find_package(ZLIB QUIET)
if(NOT ZLIB_FOUND)
  list(APPEND KESTROW_DRIVER_MISSING zlib)
endif()
find_package(OpenSSL QUIET)
if(NOT OPENSSL_FOUND)
  list(APPEND KESTROW_DRIVER_MISSING openssl)
endif()
kestrow_product_pkg(DRIVER PUGIXML pugixml)
# Deflate of the frames to the Kernel: zlib streams, faster than zlib's own
# at the same or a better ratio.
kestrow_product_pkg(DRIVER LIBDEFLATE libdeflate)
# HTTP server of the receive ports and client of device_sim; the package is a
# compiled library, so its own definitions (TLS, compression) must be used.
kestrow_product_pkg(DRIVER HTTPLIB cpp-httplib)
# The HTTP client towards the devices.
kestrow_product_pkg(DRIVER LIBCURL libcurl)
kestrow_product_pkg(DRIVER TURBOJPEG libturbojpeg)
kestrow_product_pkg(DRIVER FREETYPE freetype2)
kestrow_product_pkg(DRIVER LIBAV libavformat libavcodec libswscale libavutil)
# Command lines of kestrow_drv, kernel_sim, device_sim and the demo.
kestrow_product_cli11(DRIVER)
