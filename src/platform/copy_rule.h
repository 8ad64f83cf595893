// Whether this copy may provision, from what the system answered when it was asked to create the user
// session's named provisioning lock: startup_win32.cpp passes the answer, the native tests pass cases.
//
// Each copy counts transmitter IDs in its own memory, so two provisioning copies would hand out the same
// IDs. The rule fails closed: only a lock this copy created lets it provision. A lock of that name it may
// not open (held by a copy started with other rights: an elevated one, or another user's in the same
// session) or a name held by an object of another kind proves nothing either way, and stops it too.
#pragma once

#include <cstdint>

#include "res/resource.h"

enum CopyCheck : int {
    COPY_FIRST,         // the lock is this copy's: it provisions
    COPY_OTHER_RUNS,    // another copy holds it and this one may open it: that one is brought forward
    COPY_LOCK_DENIED,   // the name is held, but this copy may not open it
    COPY_UNCHECKED,     // no lock, for any other reason: nothing can be told
};

// The system's error codes, under their own names.
constexpr uint32_t COPY_ERROR_ACCESS_DENIED = 5;
constexpr uint32_t COPY_ERROR_ALREADY_EXISTS = 183;

// `created`: a handle came back; `error`: the thread's last error just after the call, cleared just before.
inline CopyCheck JudgeCopyCheck(bool created, uint32_t error) {
    if (created) return error == COPY_ERROR_ALREADY_EXISTS ? COPY_OTHER_RUNS : COPY_FIRST;
    return error == COPY_ERROR_ACCESS_DENIED ? COPY_LOCK_DENIED : COPY_UNCHECKED;
}

// The string of the box that says why provisioning does not start; 0 when the copy shows none.
inline uint32_t CopyCheckMessage(CopyCheck check) {
    switch (check) {
    case COPY_LOCK_DENIED: return IDS_COPY_DENIED;
    case COPY_UNCHECKED: return IDS_COPY_UNCHECKED;
    default: return 0;
    }
}
