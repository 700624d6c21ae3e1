// The per-port claim by a named mutex in the session's namespace.
#include "platform/port_claim.h"

#include <windows.h>

#include <string>

namespace platform {

int PortClaim::take(unsigned number)
{
    release();
    const std::wstring name = L"Local\\kt850d-updater-COM" + std::to_wstring(number);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex == nullptr)
        return static_cast<int>(GetLastError());
    // Owning the mutex, not merely having created it, is the claim: a handle another updater
    // keeps only while it fails to take the mutex must not make the port look busy.
    const DWORD waited = WaitForSingleObject(mutex, 0);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        CloseHandle(mutex);
        return ERROR_ACCESS_DENIED;
    }
    mutex_ = mutex;
    return 0;
}

void PortClaim::release()
{
    if (mutex_ == nullptr)
        return;
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
    mutex_ = nullptr;
}

}  // namespace platform
