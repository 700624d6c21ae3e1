// The hand-off lock and condition on Windows: the system's slim reader/writer lock and condition
// variable.
#include "platform/hand_off.h"

#include <windows.h>

namespace platform {

namespace {

static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*),
              "the hand-off objects keep the system's objects in one pointer each");

PSRWLOCK srw(void*& storage) { return reinterpret_cast<PSRWLOCK>(&storage); }
PCONDITION_VARIABLE condition_variable(void*& storage) { return reinterpret_cast<PCONDITION_VARIABLE>(&storage); }

}  // namespace

void HandOffMutex::lock() { AcquireSRWLockExclusive(srw(srw_lock)); }

bool HandOffMutex::try_lock() { return TryAcquireSRWLockExclusive(srw(srw_lock)) != 0; }

void HandOffMutex::unlock() { ReleaseSRWLockExclusive(srw(srw_lock)); }

void HandOffCondition::notify_one() { WakeConditionVariable(condition_variable(condition)); }

void HandOffCondition::notify_all() { WakeAllConditionVariable(condition_variable(condition)); }

void HandOffCondition::wait(std::unique_lock<HandOffMutex>& lock)
{
    // INFINITE never times out; a spurious return is the caller's predicate's business.
    SleepConditionVariableSRW(condition_variable(condition), srw(lock.mutex()->srw_lock), INFINITE, 0);
}

}  // namespace platform
