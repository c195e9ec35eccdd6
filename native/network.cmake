# The network services of the program: settings compiled in and the libraries they need
# (the HTTP core with the built-in trust roots is common/'s zarto_http). Included by native/CMakeLists.txt.

# Hosts, port and paths of the product's servers (the website's host is set beside the
# subsystems, since the page shows it too). The test build points them at loopback servers
# that the tests start themselves.
if(ZARTO_TEST_BUILD)
  set(zarto_tsa_host_default "127.0.0.1")
  set(zarto_tsa_port_default 48318)
else()
  set(zarto_tsa_host_default "freetsa.org")
  set(zarto_tsa_port_default 8318)
endif()
set(ZARTO_TSA_HOST "${zarto_tsa_host_default}" CACHE STRING "Host of the RFC 3161 time-stamp server")
set(ZARTO_TSA_PORT "${zarto_tsa_port_default}" CACHE STRING "Port of the time-stamp server (plain HTTP)")
set(ZARTO_TSA_PATH "/tsa" CACHE STRING "Path of the time-stamp service on its server")
# The roots a time-stamp token's signer must chain to, compiled in. The default is the root
# of the default server (freetsa.org's Root CA, SHA-256 fingerprint of its DER form
# A6:37:9E:7C:EC:C0:5F:AA:3C:BF:07:60:13:D7:45:E3:27:BB:BA:A3:8C:0B:9A:F2:24:69:D4:70:1D:18:AA:BC);
# a build that names another file trusts that file's roots alone.
set(ZARTO_TSA_TRUST "${CMAKE_CURRENT_SOURCE_DIR}/trust/freetsa-root.pem" CACHE FILEPATH
    "PEM file of the roots that time-stamp tokens must chain to")
file(READ "${ZARTO_TSA_TRUST}" ZARTO_TSA_TRUST_PEM)
if(NOT ZARTO_TSA_TRUST_PEM MATCHES "-----BEGIN CERTIFICATE-----")
  message(FATAL_ERROR "ZARTO_TSA_TRUST (${ZARTO_TSA_TRUST}) holds no PEM certificate")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ZARTO_TSA_TRUST}")
set(ZARTO_UPDATE_PATH "/version.json" CACHE STRING "Path of the update document on the product website")
set(ZARTO_EVENT_PATH "/app/event" CACHE STRING "Path of the usage-event receiver on the product website")
set(ZARTO_INSTALL_GUIDE_PATH "/instalar-certificado/" CACHE STRING "Path of the certificate-installation guide")
set(ZARTO_DOWNLOADS_FRAGMENT "descargar" CACHE STRING "Fragment of the download section of the home page")

configure_file(src/network_settings.h.in ${CMAKE_CURRENT_BINARY_DIR}/generated/network_settings.h @ONLY)
configure_file(src/timestamp_trust.h.in ${CMAKE_CURRENT_BINARY_DIR}/generated/timestamp_trust.h @ONLY)

set(ZARTO_NETWORK_SOURCES
  src/quoted.cc
  src/server_addresses.cc
  src/tsa.cc
  src/tsa_token.cc
  src/update.cc
  src/stats.cc
  src/web_pages.cc
  src/network_commands.cc)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
find_package(OpenSSL REQUIRED)
find_package(Threads REQUIRED)

function(zarto_network_link target)
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_BINARY_DIR}/generated)
  target_link_libraries(${target} PUBLIC zarto_http PkgConfig::GIO OpenSSL::Crypto Threads::Threads)
  if(ZARTO_TEST_BUILD)
    target_compile_definitions(${target} PUBLIC ZARTO_TEST_BUILD=1)
  endif()
endfunction()
