#include "platform/copy_rule.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t ERROR_NONE = 0;
constexpr uint32_t ERROR_OF_OTHER_KIND = 6;  // ERROR_INVALID_HANDLE: the name belongs to an event, a semaphore...

// What creating the session's provisioning lock answered, and what this copy then does.
struct CopyCase {
    const char* name;
    bool created;
    uint32_t error;
    CopyCheck check;
    uint32_t message;  // the box that says why provisioning does not start; 0: none
};

const CopyCase CASES[] = {
    {"the lock is new: this copy provisions", true, ERROR_NONE, COPY_FIRST, 0},
    {"a handle and an unrelated error: the lock is still this copy's", true, COPY_ERROR_ACCESS_DENIED, COPY_FIRST, 0},
    {"another copy holds the lock", true, COPY_ERROR_ALREADY_EXISTS, COPY_OTHER_RUNS, 0},
    {"the lock is held with other rights", false, COPY_ERROR_ACCESS_DENIED, COPY_LOCK_DENIED, IDS_COPY_DENIED},
    {"the name belongs to another kind of object", false, ERROR_OF_OTHER_KIND, COPY_UNCHECKED, IDS_COPY_UNCHECKED},
    {"no lock and no error", false, ERROR_NONE, COPY_UNCHECKED, IDS_COPY_UNCHECKED},
    {"no lock, though the name was said to exist", false, COPY_ERROR_ALREADY_EXISTS, COPY_UNCHECKED,
     IDS_COPY_UNCHECKED},
};

TEST(CopyRule, OnlyALockThisCopyCreatedLetsItProvision) {
    for (const CopyCase& c : CASES) {
        SCOPED_TRACE(c.name);
        const CopyCheck check = JudgeCopyCheck(c.created, c.error);
        EXPECT_EQ(check, c.check);
        EXPECT_EQ(CopyCheckMessage(check), c.message);
    }
}

}  // namespace
