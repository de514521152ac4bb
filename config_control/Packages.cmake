# Packages of the configuration control: Qt 6 Widgets for its forms, pugixml
# for the host's document, libcrypto for the password digest and CLI11 for
# kestrow_config's command line.
find_package(Qt6 6.2 QUIET COMPONENTS Widgets)
if(NOT Qt6Widgets_FOUND)
  list(APPEND KESTROW_CONFIG_CONTROL_MISSING "Qt6 Widgets (qt6-base-dev)")
endif()
kestrow_product_pkg(CONFIG_CONTROL CC_PUGIXML pugixml)
kestrow_product_pkg(CONFIG_CONTROL CC_LIBCRYPTO libcrypto)
kestrow_product_cli11(CONFIG_CONTROL)
