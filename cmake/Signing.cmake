# How the release's program is signed (Authenticode, by osslsigncode), checked when the release preset is
# configured. Only a release build (VK_RELEASE, the release preset) signs, and it always does, with an
# RFC 3161 time stamp. Two ways, one of them:
#
#   PKCS#11, a key kept in a hardware token or HSM (the main way):
#     -DSIGN_PKCS11_MODULE=<the token's PKCS#11 module>  -DSIGN_PKCS11_KEY=<pkcs11: URI of the key>
#     -DSIGN_CERT=<the certificate chain, PEM, the signer's certificate first>
#     the token's PIN: SIGN_PIN in the environment of the build
#   A PKCS#12 file:
#     -DSIGN_PKCS12=<file.p12>      its password: SIGN_PKCS12_PASSWORD in the environment of the build
#   -DSIGN_TIMESTAMP_URL=<url>      the RFC 3161 time-stamp server (required)
#
# The PIN and the password are read by the signing step itself and reach osslsigncode on a pipe: they are
# never an argument of any process, never in the cache and never in a log. Sets VK_SIGNING (pkcs11, pkcs12
# or empty), VK_OSSLSIGNCODE and VK_SIGN_DESCRIPTION.

set(SIGN_PKCS11_MODULE "" CACHE FILEPATH "PKCS#11 module of the token that holds the signing key (release)")
set(SIGN_PKCS11_KEY "" CACHE STRING "PKCS#11 URI of the signing key, pkcs11:token=...;object=...;type=private")
set(SIGN_CERT "" CACHE FILEPATH "Certificate chain of the PKCS#11 key, PEM, the signer's certificate first")
set(SIGN_PKCS12 "" CACHE FILEPATH "PKCS#12 file (certificate chain and key) that signs the release")
set(SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamp server of every signature (release)")

# A secret given to cmake would be written to CMakeCache.txt: take it out again before stopping.
foreach(secret SIGN_PIN SIGN_PKCS12_PASSWORD)
    if(DEFINED CACHE{${secret}} OR DEFINED ${secret})
        unset(${secret} CACHE)
        unset(${secret})
        message(FATAL_ERROR
            "${secret} was given to cmake, which would keep it in CMakeCache.txt (it has been taken out). "
            "Set it in the environment of the build instead: read -rs ${secret} && export ${secret}")
    endif()
endforeach()

set(vk_pkcs11_given "")
foreach(option SIGN_PKCS11_MODULE SIGN_PKCS11_KEY SIGN_CERT)
    if(${option})
        list(APPEND vk_pkcs11_given ${option})
    endif()
endforeach()

set(VK_SIGNING "")
set(VK_SIGN_DESCRIPTION "none (only the release preset signs)")
if(NOT VK_RELEASE)
    foreach(option SIGN_PKCS11_MODULE SIGN_PKCS11_KEY SIGN_CERT SIGN_PKCS12 SIGN_TIMESTAMP_URL)
        if(${option})
            message(FATAL_ERROR
                "${option}: only the release preset signs, in its own folder: cmake --preset release "
                "-DFIRMWARE_IMAGE=<image> -DFIRMWARE_VERSION=<version> ... (see docs/release.md). For a "
                "development build, configure this folder again with -U${option}.")
        endif()
    endforeach()
    return()
endif()

if(vk_pkcs11_given AND SIGN_PKCS12)
    message(FATAL_ERROR "Signing: give either the PKCS#11 key (${vk_pkcs11_given}) or SIGN_PKCS12, not both.")
endif()
if(NOT vk_pkcs11_given AND NOT SIGN_PKCS12)
    message(FATAL_ERROR
        "Signing: a release is always signed. Give the key in the token: -DSIGN_PKCS11_MODULE=<module> "
        "-DSIGN_PKCS11_KEY=<pkcs11: URI> -DSIGN_CERT=<certificate chain>, or a file: -DSIGN_PKCS12=<file.p12> "
        "(see docs/release.md).")
endif()

function(vk_signing_file option)
    get_filename_component(path "${${option}}" REALPATH BASE_DIR ${CMAKE_SOURCE_DIR})
    if(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
        message(FATAL_ERROR "${option}: no such file: ${${option}}")
    endif()
    set(vk_${option} "${path}" PARENT_SCOPE)
endfunction()

if(vk_pkcs11_given)
    foreach(option SIGN_PKCS11_MODULE SIGN_PKCS11_KEY SIGN_CERT)
        if(NOT ${option})
            message(FATAL_ERROR "${option}: signing through PKCS#11 needs SIGN_PKCS11_MODULE, SIGN_PKCS11_KEY "
                "and SIGN_CERT; ${option} is missing.")
        endif()
    endforeach()
    vk_signing_file(SIGN_PKCS11_MODULE)
    vk_signing_file(SIGN_CERT)
    if(NOT SIGN_PKCS11_KEY MATCHES "^pkcs11:")
        message(FATAL_ERROR
            "SIGN_PKCS11_KEY: '${SIGN_PKCS11_KEY}' is not a PKCS#11 URI (pkcs11:token=...;object=...;type=private)")
    endif()
    if(SIGN_PKCS11_KEY MATCHES "[:;?&]pin-value=")
        unset(SIGN_PKCS11_KEY CACHE)
        message(FATAL_ERROR
            "SIGN_PKCS11_KEY: the URI carries the PIN (pin-value), which would stay in CMakeCache.txt and be an "
            "argument of osslsigncode (it has been taken out of the cache). Give the URI without it, and set "
            "SIGN_PIN in the build's environment.")
    endif()
    # osslsigncode reaches the module through OpenSSL's pkcs11 engine.
    execute_process(COMMAND openssl version -e OUTPUT_VARIABLE vk_engines ERROR_QUIET)
    set(vk_engine "")
    if(vk_engines MATCHES "ENGINESDIR: \"([^\"]+)\"")
        set(vk_engine "${CMAKE_MATCH_1}/pkcs11.so")
    endif()
    if(NOT vk_engine OR NOT EXISTS "${vk_engine}")
        message(FATAL_ERROR "Signing through PKCS#11 needs OpenSSL's pkcs11 engine (Debian: libengine-pkcs11-openssl).")
    endif()
    set(VK_SIGNING pkcs11)
    set(VK_SIGN_DESCRIPTION "PKCS#11 key ${SIGN_PKCS11_KEY} through ${vk_SIGN_PKCS11_MODULE}")
else()
    vk_signing_file(SIGN_PKCS12)
    set(VK_SIGNING pkcs12)
    set(VK_SIGN_DESCRIPTION "PKCS#12 file ${vk_SIGN_PKCS12}")
endif()

if(NOT SIGN_TIMESTAMP_URL)
    message(FATAL_ERROR
        "SIGN_TIMESTAMP_URL: a release signature always carries an RFC 3161 time stamp, so that it stays valid "
        "after the certificate expires. Give the time-stamp server of the certificate's issuer: "
        "-DSIGN_TIMESTAMP_URL=http://...")
endif()
if(NOT SIGN_TIMESTAMP_URL MATCHES "^https?://[^ ]+$")
    message(FATAL_ERROR "SIGN_TIMESTAMP_URL: '${SIGN_TIMESTAMP_URL}' is not an http:// or https:// address")
endif()

find_program(VK_OSSLSIGNCODE osslsigncode REQUIRED)
message(STATUS "Signing: ${VK_SIGN_DESCRIPTION}, time stamps from ${SIGN_TIMESTAMP_URL}")
