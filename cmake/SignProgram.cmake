# Signs the program with osslsigncode, run with cmake -P:
#   -D IN=<exe> -D OUT=<signed exe> -D PKCS12=<file.p12> -D TIMESTAMP_URL=<url or empty> -D OSSLSIGNCODE=<tool>
# The password is read from SIGN_PKCS12_PASSWORD by the shell and handed to the tool on a pipe: it is never
# an argument of any process, where any user could read it.
if(NOT DEFINED ENV{SIGN_PKCS12_PASSWORD})
    message(FATAL_ERROR "Signing: set SIGN_PKCS12_PASSWORD to the password of ${PKCS12} in the build's environment")
endif()
set(timestamp "")
if(TIMESTAMP_URL)
    set(timestamp -ts "${TIMESTAMP_URL}")
endif()
file(REMOVE "${OUT}")
execute_process(
    COMMAND sh -c "printf '%s' \"$SIGN_PKCS12_PASSWORD\" | \"$0\" sign -readpass /dev/stdin \"$@\""
            "${OSSLSIGNCODE}" -pkcs12 "${PKCS12}" -h sha256 -n "Update Veltra-K4" ${timestamp}
            -in "${IN}" -out "${OUT}"
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    file(REMOVE "${OUT}")
    message(FATAL_ERROR "Signing ${IN} failed")
endif()
