// The used-id set of the window timers, kept in ascending order.
#include "protocol/TimerIds.h"

#include <algorithm>
#include <vector>

namespace {

std::vector<int>& used_ids()
{
    static std::vector<int> ids;
    return ids;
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
