# Signs the program with osslsigncode (Authenticode, SHA-256, RFC 3161 time stamp), run with cmake -P:
#   -D IN=<exe> -D OUT=<signed exe> -D OSSLSIGNCODE=<tool> -D TIMESTAMP_URL=<url> -D WAY=pkcs11|pkcs12
#   WAY=pkcs11: -D MODULE=<PKCS#11 module> -D KEY=<pkcs11: URI> -D CERT=<certificate chain>; PIN in SIGN_PIN
#   WAY=pkcs12: -D PKCS12=<file.p12>; password in SIGN_PKCS12_PASSWORD
# The secret is read from the environment by the shell and handed to the tool on a pipe (printf is the
# shell's own): it is never an argument of any process, where any user could read it.

# Whatever happens next, no program signed before is left to be packed.
file(REMOVE "${OUT}")
if(WAY STREQUAL "pkcs11")
    set(secret SIGN_PIN)
    set(what "the PIN of the token that holds ${KEY}")
    # A URI's attributes are separated by ';': kept whole as one element of the argument list.
    string(REPLACE ";" "\\;" key "${KEY}")
    set(key_arguments -pkcs11module "${MODULE}" -certs "${CERT}" -key "${key}")
elseif(WAY STREQUAL "pkcs12")
    set(secret SIGN_PKCS12_PASSWORD)
    set(what "the password of ${PKCS12}")
    set(key_arguments -pkcs12 "${PKCS12}")
else()
    message(FATAL_ERROR "SignProgram.cmake: unknown WAY '${WAY}'")
endif()
if(NOT TIMESTAMP_URL)
    message(FATAL_ERROR "Signing: no time-stamp server; a release signature is always time-stamped")
endif()
# Stop before the tool is started: a token counts every wrong or empty PIN towards locking itself.
if("$ENV{${secret}}" STREQUAL "")
    message(FATAL_ERROR "Signing: set ${secret} to ${what} in the build's environment (read -rs ${secret} && export ${secret})")
endif()

execute_process(
    COMMAND sh -c "printf '%s' \"\$${secret}\" | \"\$0\" sign -readpass /dev/stdin \"\$@\""
            "${OSSLSIGNCODE}" ${key_arguments} -h sha256 -n "Update Veltra-K4" -ts "${TIMESTAMP_URL}"
            -in "${IN}" -out "${OUT}"
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    file(REMOVE "${OUT}")
    message(FATAL_ERROR "Signing ${IN} failed")
endif()
