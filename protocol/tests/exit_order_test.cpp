// Process exit with an object that outlives main: like the main window, it is held by a static
// pointer made before the first timer or control id is taken, so the id sets are built after
// it and, as ordinary statics, would be destroyed before it. Its release at exit must not touch
// a destroyed set. Run in the sanitized native build: AddressSanitizer fails the process on a
// use after free, and the exit code is checked here as well.
#include "MyWindowObject/CommonObject.h"
#include "protocol/TimerIds.h"

#include <cstdint>
#include <cstdio>
#include <memory>

namespace {

struct HoldsIds {
    int timer_id = acquire_timer_id();
    std::int32_t control_id = MyWindowObject::allocate_control_id();
    ~HoldsIds()
    {
        release_timer_id(timer_id);
        MyWindowObject::release_control_id(control_id);
    }
};

std::shared_ptr<HoldsIds>& held_until_exit()
{
    static std::shared_ptr<HoldsIds> holder;
    return holder;
}

}  // namespace

int main()
{
    // The holder first, then what it holds, as the session makes its main window.
    std::shared_ptr<HoldsIds>& holder = held_until_exit();
    holder = std::make_shared<HoldsIds>();
    if (holder->timer_id != 1 || holder->control_id != 1) {
        std::puts("the first ids taken are not 1");
        return 1;
    }
    return 0;
}
