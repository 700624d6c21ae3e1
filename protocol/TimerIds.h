// The ids of the window timers that exist in the process: each new timer takes the smallest
// id not in use, so the engine's two timers made at start-up get 1 and 2.
//
// No lock: timers are created and destroyed only on the user-interface thread.
#pragma once

// Takes the smallest free id (at least 1) and marks it used.
int acquire_timer_id();
// Marks `id` free again.
void release_timer_id(int id);
