#include <windows.h>

#include "platform/registry.h"

namespace {

const wchar_t* const TXID_KEY = L"Software\\Bramwell\\Update Veltra-K4";
const wchar_t* const TXID_VALUE = L"TXID";
const wchar_t* const TXID_LAST_VALUE = L"TXIDLast";

bool ReadStoredDword(const wchar_t* name, uint32_t* value) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, TXID_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
    DWORD type = 0;
    DWORD stored = 0;
    DWORD size = sizeof stored;
    const LONG result = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&stored), &size);
    RegCloseKey(key);
    // A longer value fails the query; a REG_DWORD shorter than four bytes would leave part of the number
    // unwritten, so it is as unusable as a value of another type.
    if (result != ERROR_SUCCESS || type != REG_DWORD || size != sizeof stored) return false;
    *value = stored;
    return true;
}

}  // namespace

bool ReadStoredTxid(uint32_t* value) { return ReadStoredDword(TXID_VALUE, value); }

bool ReadStoredTxidLast(uint32_t* value) { return ReadStoredDword(TXID_LAST_VALUE, value); }

void WriteStoredTxid(uint32_t value) {
    HKEY key = nullptr;
    // RegFlushKey needs the right to query the key as well as to set its value.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, TXID_KEY, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return;
    }
    const DWORD stored = value;
    if (RegSetValueExW(key, TXID_VALUE, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&stored), sizeof stored) ==
        ERROR_SUCCESS) {
        // The system writes the hive lazily, seconds later; until then a power cut would bring the old
        // value back, and with it IDs already given to transmitters.
        RegFlushKey(key);
    }
    RegCloseKey(key);
}
