// The used-id set of the window timers, kept in ascending order.
#include "protocol/TimerIds.h"

#include <algorithm>
#include <vector>

namespace {

// Never destroyed: a timer that lives until process exit may release its id after every other
// static object is gone.
std::vector<int>& used_ids()
{
    static auto* ids = new std::vector<int>;
    return *ids;
}

}  // namespace

int acquire_timer_id()
{
    std::vector<int>& ids = used_ids();
    int candidate = 1;
    while (std::find(ids.begin(), ids.end(), candidate) != ids.end())
        ++candidate;
    ids.insert(std::lower_bound(ids.begin(), ids.end(), candidate), candidate);
    return candidate;
}

void release_timer_id(int id)
{
    std::vector<int>& ids = used_ids();
    ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
    ids.shrink_to_fit();
}
