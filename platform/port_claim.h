// One updater per COM port: a named mutex "Local\kt850d-updater-COMn" that an updater holds
// exactly while it has port n open. Windows refuses a second open of a COM port by itself, but
// Wine does not on a pseudo-terminal and a Linux tty is not exclusive at all; without the claim
// two updaters on one line would interleave two images and both be told the device took theirs.
//
// Threads: take and release on the thread that opens and closes the port (the user-interface
// thread); a mutex belongs to the thread that took it. A claim closed on another thread is left
// abandoned, which the next taker counts as free.
#pragma once

namespace platform {

class PortClaim {
public:
    PortClaim() = default;
    ~PortClaim() { release(); }
    PortClaim(const PortClaim&) = delete;
    PortClaim& operator=(const PortClaim&) = delete;

    // Claims port `number` for this updater, releasing any claim held before. 0 when it is
    // ours; otherwise the Windows error a refused open of the port gives (ERROR_ACCESS_DENIED
    // when another updater holds it).
    int take(unsigned number);
    void release();
    bool held() const { return mutex_ != nullptr; }

private:
    void* mutex_ = nullptr;
};

}  // namespace platform
