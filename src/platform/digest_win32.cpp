#include <windows.h>
#include <bcrypt.h>  // types and names only; the functions are bound at run time

#include "platform/digest.h"
#include "platform/system_win32.h"

namespace {

typedef NTSTATUS(WINAPI* OpenAlgorithmFunction)(BCRYPT_ALG_HANDLE*, LPCWSTR, LPCWSTR, ULONG);
typedef NTSTATUS(WINAPI* CloseAlgorithmFunction)(BCRYPT_ALG_HANDLE, ULONG);
typedef NTSTATUS(WINAPI* GetPropertyFunction)(BCRYPT_HANDLE, LPCWSTR, PUCHAR, ULONG, ULONG*, ULONG);
typedef NTSTATUS(WINAPI* CreateHashFunction)(BCRYPT_ALG_HANDLE, BCRYPT_HASH_HANDLE*, PUCHAR, ULONG, PUCHAR, ULONG,
                                             ULONG);
typedef NTSTATUS(WINAPI* HashDataFunction)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
typedef NTSTATUS(WINAPI* FinishHashFunction)(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
typedef NTSTATUS(WINAPI* DestroyHashFunction)(BCRYPT_HASH_HANDLE);

struct Cng {
    OpenAlgorithmFunction openAlgorithm;
    CloseAlgorithmFunction closeAlgorithm;
    GetPropertyFunction getProperty;
    CreateHashFunction createHash;
    HashDataFunction hashData;
    FinishHashFunction finishHash;
    DestroyHashFunction destroyHash;
};

// The hash object lives on the caller's stack; SHA-256's takes a few hundred bytes.
constexpr ULONG HASH_OBJECT_ROOM = 1024;

// bcrypt.dll is not one of the system's known DLLs: bound from the system folder only, like hid.dll, so
// that a planted copy beside the program is never loaded.
bool BindCng(Cng* cng) {
    HMODULE bcrypt = LoadSystemLibrary(L"bcrypt.dll");
    if (!bcrypt) return false;
    cng->openAlgorithm = BindFunction<OpenAlgorithmFunction>(bcrypt, "BCryptOpenAlgorithmProvider");
    cng->closeAlgorithm = BindFunction<CloseAlgorithmFunction>(bcrypt, "BCryptCloseAlgorithmProvider");
    cng->getProperty = BindFunction<GetPropertyFunction>(bcrypt, "BCryptGetProperty");
    cng->createHash = BindFunction<CreateHashFunction>(bcrypt, "BCryptCreateHash");
    cng->hashData = BindFunction<HashDataFunction>(bcrypt, "BCryptHashData");
    cng->finishHash = BindFunction<FinishHashFunction>(bcrypt, "BCryptFinishHash");
    cng->destroyHash = BindFunction<DestroyHashFunction>(bcrypt, "BCryptDestroyHash");
    return cng->openAlgorithm && cng->closeAlgorithm && cng->getProperty && cng->createHash && cng->hashData &&
           cng->finishHash && cng->destroyHash;
}

bool Succeeded(NTSTATUS status) { return status >= 0; }

bool HashWith(const Cng& cng, BCRYPT_ALG_HANDLE algorithm, const uint8_t* bytes, uint32_t count,
              uint8_t digest[SHA256_SIZE]) {
    ULONG objectSize = 0;
    ULONG answered = 0;
    if (!Succeeded(cng.getProperty(algorithm, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectSize),
                                   sizeof objectSize, &answered, 0)) ||
        objectSize > HASH_OBJECT_ROOM) {
        return false;
    }
    alignas(16) UCHAR object[HASH_OBJECT_ROOM];
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!Succeeded(cng.createHash(algorithm, &hash, object, objectSize, nullptr, 0, 0))) return false;
    // The image is only read; the function's parameter is merely not declared const.
    const bool hashed = Succeeded(cng.hashData(hash, const_cast<PUCHAR>(bytes), count, 0)) &&
                        Succeeded(cng.finishHash(hash, digest, SHA256_SIZE, 0));
    cng.destroyHash(hash);
    return hashed;
}

}  // namespace

bool ComputeSha256(const uint8_t* bytes, uint32_t count, uint8_t digest[SHA256_SIZE]) {
    Cng cng;
    if (!BindCng(&cng)) return false;
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!Succeeded(cng.openAlgorithm(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return false;
    const bool hashed = HashWith(cng, algorithm, bytes, count, digest);
    cng.closeAlgorithm(algorithm, 0);
    return hashed;
}
